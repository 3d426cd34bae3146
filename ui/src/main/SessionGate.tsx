import { lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { Navigate, Route, Routes, useLocation } from 'react-router-dom';
import { boot, onEvent, type User } from '../bridge';
import { LoginView } from '../core/auth/LoginView';
import { RegisterView } from '../core/auth/RegisterView';
import { firstLibraryReads, startFirstLibraryReads } from '../views/shared/firstReads';
import { CurrentUserContext } from './currentUser';
import { FullScreenSpinner } from './Spinner';

// Sign-in is the first view: the application and the vault views load after it.
const loadMainLayout = () => import('./MainLayout').then((m) => ({ default: m.MainLayout }));
// Drawn with its first reads in: one layout of the whole view, rather than
// one of empty lists and, as long again, one of the lists.
const MainLayout = lazy(() => Promise.all([loadMainLayout(), firstLibraryReads()]).then(([layout]) => layout));
const SetupRecoveryKey = lazy(() => import('../vault/recovery/SetupRecoveryKey').then((m) => ({ default: m.SetupRecoveryKey })));
const RestoreView = lazy(() => import('../vault/restore/RestoreView').then((m) => ({ default: m.RestoreView })));

export type Stage = 'auth' | 'storage' | 'login' | 'restore' | 'ready';

const BOOT_STAGES = new Set<Stage>(['login', 'restore', 'ready']);

/**
 * The root view: runs the boot, then shows sign-in, the first restore or the
 * application, and falls back to sign-in when the session expires.
 */
export function SessionGate() {
  const location = useLocation();
  const [stage, setStage] = useState<Stage>('auth');
  const [user, setUser] = useState<User | null>(null);
  // Only the newest boot run may change the stage.
  const currentRun = useRef(0);
  const running = useRef(false);
  const stageRef = useRef(stage);
  stageRef.current = stage;

  useEffect(() => {
    if (stageRef.current === 'ready' || stageRef.current === 'restore') return;
    const run = ++currentRun.current;
    running.current = true;
    boot().then(
      (answer) => {
        if (run !== currentRun.current) return;
        running.current = false;
        const next: Stage = answer && BOOT_STAGES.has(answer.stage) ? answer.stage : 'login';
        setUser(next === 'login' ? null : (answer.user ?? null));
        if (next === 'ready') startFirstLibraryReads();
        setStage(next);
      },
      (err) => {
        if (run !== currentRun.current) return;
        running.current = false;
        console.error('[auth] boot failed:', err);
        setUser(null);
        setStage('login');
      },
    );
  }, [location.pathname]);

  // Cancels any run in flight when the gate goes away.
  useEffect(
    () => () => {
      currentRun.current++;
    },
    [],
  );

  useEffect(() => {
    const offExpired = onEvent<{ reason?: string } | null>('session-expired', (detail) => {
      console.log('[auth] session expired, reason =', detail?.reason);
      currentRun.current++;
      running.current = false;
      setUser(null);
      setStage('login');
    });
    // The engine may tell the gate when the account check has passed and the
    // library is being prepared.
    const offBootStage = onEvent<{ stage?: string } | null>('boot-stage', (detail) => {
      if (running.current && detail?.stage === 'storage') {
        setStage('storage');
        // Signed in: the application's code loads while the library is prepared.
        void loadMainLayout().catch(() => {});
      }
    });
    return () => {
      offExpired();
      offBootStage();
    };
  }, []);

  const restoreDone = useCallback(() => {
    if (stageRef.current === 'restore') setStage('ready');
  }, []);

  let content;
  switch (stage) {
    case 'auth':
      content = <FullScreenSpinner text="验证登录…" />;
      break;
    case 'storage':
      content = <FullScreenSpinner text="初始化本地库…" />;
      break;
    case 'login':
      content = (
        <Routes>
          <Route path="/login" element={<LoginView />} />
          <Route path="/register" element={<RegisterView />} />
          <Route path="/setup-recovery-key" element={<SetupRecoveryKey />} />
          <Route path="*" element={<Navigate to="/login" replace />} />
        </Routes>
      );
      break;
    case 'restore':
      content = (
        <Routes>
          <Route path="/restore" element={<RestoreView onComplete={restoreDone} />} />
          <Route path="*" element={<Navigate to="/restore" replace />} />
        </Routes>
      );
      break;
    case 'ready':
      content = (
        <Routes>
          <Route path="/login" element={<Navigate to="/" replace />} />
          <Route path="/register" element={<Navigate to="/" replace />} />
          <Route path="/setup-recovery-key" element={<SetupRecoveryKey />} />
          <Route path="/restore" element={<RestoreView />} />
          <Route path="/*" element={<MainLayout />} />
        </Routes>
      );
      break;
  }

  return (
    <CurrentUserContext.Provider value={user}>
      <div className="gate" data-stage={stage}>
        <Suspense fallback={<FullScreenSpinner text="加载中…" />}>{content}</Suspense>
      </div>
    </CurrentUserContext.Provider>
  );
}
