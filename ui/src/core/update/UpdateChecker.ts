// The update checker of the signed-in main layout: when to ask the host for an
// offer, what the offer's level means, and the order of host calls for each
// kind of install.
import { toast } from '../../main/toastStore';
import {
  appVersion,
  checkUpdate,
  clientConfig,
  downloadAndInstallUpdate,
  recordUpdateOffer,
  restartApp,
  updateInstallId,
  type InstallAt,
  type UpdateOffer,
  type UpdateProgress,
} from './updateBridge';
import { compareVersions, splitSeverity, updateLevel } from './updateRules';

export const CHECK_INTERVAL_MS = 4 * 60 * 60 * 1000;

export type UpdateMode = 'none' | 'mandatory' | 'optional';
export type UpdatePhase = 'idle' | 'downloading' | 'installing';

export interface UpdateState {
  mode: UpdateMode;
  offer: UpdateOffer | null;
  notes: string;
  version: string;
  currentVersion: string;
  phase: UpdatePhase;
  percent: number;
  dismissedVersion: string | null;
}

// What outlives one mounted checker but not the program: a banner dismissed
// for a version, and a patch already downloaded to be installed at quit.
const session = { dismissedVersion: null as string | null, patchReady: null as string | null };

/** Forgets the dismissed banner and the downloaded patch (tests). */
export function resetUpdateSession(): void {
  session.dismissedVersion = null;
  session.patchReady = null;
}

export class UpdateChecker {
  private state: UpdateState = {
    mode: 'none',
    offer: null,
    notes: '',
    version: '',
    currentVersion: '',
    phase: 'idle',
    percent: 0,
    dismissedVersion: session.dismissedVersion,
  };
  private readonly listeners = new Set<() => void>();
  private alive = false;
  private checking = false;
  private installing = false;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly onFocus = () => void this.check();

  getState = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Checks now, then every four hours and whenever the window gains the focus. */
  start(win: Window = window): void {
    if (this.alive) return;
    this.alive = true;
    this.timer = setInterval(() => void this.check(), CHECK_INTERVAL_MS);
    win.addEventListener('focus', this.onFocus);
    this.stopFocus = () => win.removeEventListener('focus', this.onFocus);
    void this.check();
  }

  /** Sign-out: no more checks, and a check or install still running changes nothing. */
  stop(): void {
    this.alive = false;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.stopFocus();
  }

  private stopFocus: () => void = () => {};

  private set(patch: Partial<UpdateState>): void {
    if (!this.alive) return;
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** One check; a trigger while one runs is dropped, that check is as fresh. */
  async check(): Promise<void> {
    if (!this.alive || this.checking) return;
    this.checking = true;
    try {
      await this.runCheck();
    } finally {
      this.checking = false;
    }
  }

  private async runCheck(): Promise<void> {
    let currentVersion: string;
    try {
      currentVersion = await appVersion();
    } catch (err) {
      console.error('[update] check failed, will retry next launch', err);
      return;
    }
    let minSupported: string | null = null;
    try {
      const config = await clientConfig();
      if (typeof config?.min_supported_version === 'string') minSupported = config.min_supported_version;
    } catch {
      // no configuration: no minimum applies
    }
    const headers: Record<string, string> = {};
    try {
      headers['X-Install-Id'] = await updateInstallId();
    } catch (err) {
      console.error('[update] install id unavailable', err);
    }
    headers['X-Channel'] = 'stable';
    headers['X-Desktop-Version'] = currentVersion;

    let offer: UpdateOffer | null;
    try {
      offer = await checkUpdate(headers);
    } catch (err) {
      console.error('[update] check failed, will retry next launch', err);
      return;
    }
    if (!this.alive) return;
    this.set({ currentVersion });
    if (!offer || typeof offer.version !== 'string') return;

    const { severity, notes } = splitSeverity(offer.body);
    const level = updateLevel({ running: currentVersion, offered: offer.version, severity, minSupported });
    try {
      await recordUpdateOffer(offer.version);
    } catch (err) {
      console.error('[update] could not record the offer', err);
    }
    if (!this.alive) return;
    this.set({ offer, notes, version: offer.version });
    if (level === 'mandatory') this.set({ mode: 'mandatory' });
    else if (level === 'optional') this.set({ mode: 'optional' });
    else void this.installInBackground(offer.version);
  }

  private async download(version: string, installAt: InstallAt): Promise<void> {
    let total = 0;
    let received = 0;
    await downloadAndInstallUpdate(version, installAt, (event: UpdateProgress) => {
      if (event.event === 'Started') {
        total = typeof event.contentLength === 'number' && event.contentLength > 0 ? event.contentLength : 0;
        received = 0;
      } else if (event.event === 'Progress') {
        received += typeof event.chunkLength === 'number' ? event.chunkLength : 0;
        if (total > 0) this.set({ percent: Math.min(100, Math.round((received / total) * 100)) });
      }
    });
  }

  /**
   * A patch is fetched and verified quietly and installed when the program
   * quits, never under the user's hands; a version already waiting is not
   * fetched again, and nothing starts while another install runs.
   */
  private async installInBackground(version: string): Promise<void> {
    if (this.installing) return;
    if (session.patchReady !== null && compareVersions(version, session.patchReady) <= 0) return;
    this.installing = true;
    this.set({ phase: 'downloading', percent: 0 });
    try {
      await this.download(version, 'quit');
      session.patchReady = version;
      if (this.alive) toast.success('更新已下载', `下次启动时会自动安装 ${version}`);
    } catch (err) {
      console.error('[update] background download failed', err);
    } finally {
      this.installing = false;
      this.set({ phase: 'idle', percent: 0 });
    }
  }

  /** "立即更新并重启" in the forced dialog, or "立即更新" in the banner. */
  async installNow(): Promise<void> {
    const { mode, version } = this.state;
    if (!this.alive || this.installing || !version || mode === 'none') return;
    this.installing = true;
    this.set({ phase: 'downloading', percent: 0 });
    try {
      await this.download(version, 'now');
      this.set({ phase: 'installing' });
      await restartApp();
    } catch (err) {
      console.error('[update] install failed', err);
      if (this.alive) {
        if (mode === 'mandatory') toast.error('更新失败', '请稍后重试，或前往官网下载最新版');
        else toast.error('更新失败，请稍后重试');
      }
      this.set({ phase: 'idle', percent: 0 });
    } finally {
      this.installing = false;
    }
  }

  /** "稍后" or the close button: hidden for this version until the program restarts. */
  dismiss(): void {
    const { version } = this.state;
    if (!version) return;
    session.dismissedVersion = version;
    this.set({ dismissedVersion: version });
  }
}

export function bannerVisible(state: UpdateState): boolean {
  return state.mode === 'optional' && state.offer !== null && state.version !== state.dismissedVersion;
}
