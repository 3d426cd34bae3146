import { lazy, Suspense, useCallback, useState } from 'react';
import { Navigate, Route, Routes, useLocation, useMatch, useNavigate } from 'react-router-dom';
import { UpdatePrompt } from '../core/update/UpdatePrompt';
import { HomeView } from '../views/home/HomeView';
import { ConfirmHost } from '../views/shared/confirm';
import { Loading } from '../views/shared/EmptyState';
import { Sidebar } from '../views/sidebar/Sidebar';
import './mainLayout.css';

// The first view is the sidebar and home: everything else (the editor with
// Quill, settings, the AI dialogs) loads once it is drawn.
const CreateEntryDialog = lazy(() => import('../ai/create/CreateEntryDialog').then((m) => ({ default: m.CreateEntryDialog })));
const HealthReportDialog = lazy(() => import('../ai/health/HealthReportDialog').then((m) => ({ default: m.HealthReportDialog })));
const EntryEditor = lazy(() => import('../content/editor/EntryEditor').then((m) => ({ default: m.EntryEditor })));
const SettingsView = lazy(() => import('../core/settings/SettingsView').then((m) => ({ default: m.SettingsView })));
const EntryDetail = lazy(() => import('../views/entry/EntryDetail').then((m) => ({ default: m.EntryDetail })));
const RecycleBinView = lazy(() => import('../views/recycle-bin/RecycleBinView').then((m) => ({ default: m.RecycleBinView })));

/** The signed-in application: sidebar on the left, routed main area on the right. */
export function MainLayout() {
  const [creating, setCreating] = useState(false);
  const [linting, setLinting] = useState(false);
  // The dialogs (the create dialog brings the Quill editor) load when they
  // first open, not with the first view; once loaded they stay mounted.
  const [createLoaded, setCreateLoaded] = useState(false);
  const [lintLoaded, setLintLoaded] = useState(false);
  const entry = useMatch('/entry/:slug');
  const location = useLocation();
  const navigate = useNavigate();
  const openCreate = useCallback(() => {
    setCreateLoaded(true);
    setCreating(true);
  }, []);
  const openLint = useCallback(() => {
    setLintLoaded(true);
    setLinting(true);
  }, []);

  const closeCreate = () => {
    setCreating(false);
    // Home opened the dialog for "/?create": drop the key without a new history entry.
    const params = new URLSearchParams(location.search);
    if (location.pathname === '/' && params.has('create')) {
      params.delete('create');
      const rest = params.toString();
      navigate({ pathname: '/', search: rest ? `?${rest}` : '' }, { replace: true });
    }
  };

  return (
    <div className="main-window">
      <UpdatePrompt />
      <div className="main-layout">
        <Sidebar activeSlug={entry?.params.slug /* already decoded by the router */} onCreate={openCreate} onHealthReport={openLint} />
        <main className="main-area">
          <Suspense fallback={<Loading label="加载中" />}>
            <Routes>
              <Route index element={<HomeView onCreate={openCreate} />} />
              <Route path="recycle-bin" element={<RecycleBinView />} />
              {/* One view per entry: going from one entry to another never shows the old one under the new address. */}
              <Route path="entry/:slug" element={<EntryDetail key={entry?.params.slug} />} />
              <Route path="edit/:id" element={<EntryEditor />} />
              <Route path="new" element={<EntryEditor />} />
              <Route path="settings" element={<SettingsView />} />
              <Route path="*" element={<Navigate to="/" replace />} />
            </Routes>
          </Suspense>
        </main>
        {createLoaded && (
          <Suspense fallback={null}>
            <CreateEntryDialog open={creating} onClose={closeCreate} />
          </Suspense>
        )}
        {lintLoaded && (
          <Suspense fallback={null}>
            <HealthReportDialog open={linting} onClose={() => setLinting(false)} />
          </Suspense>
        )}
        <ConfirmHost />
      </div>
    </div>
  );
}
