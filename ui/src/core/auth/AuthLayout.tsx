import { useEffect, useState, type ReactNode } from 'react';
import { appVersion, inHost } from '../../bridge';
import { APP_VERSION } from '../config';
import { getServiceBaseUrl } from '../serviceUrl';
import { Logo } from './Logo';

/** The host's version, or the built-in one until (or unless) it answers. */
function useAppVersion(): string {
  const [version, setVersion] = useState(APP_VERSION);
  useEffect(() => {
    if (!inHost()) return;
    let live = true;
    appVersion().then(
      (v) => {
        if (live && typeof v === 'string' && v) setVersion(v);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/** The service base URL once known; links wait for it. */
export function useServiceBaseUrl(): string | null {
  const [base, setBase] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getServiceBaseUrl().then((b) => {
      if (live) setBase(b);
    });
    return () => {
      live = false;
    };
  }, []);
  return base;
}

export interface AuthLayoutProps {
  headline: [string, string];
  text: string;
  children: ReactNode;
}

/** Brand panel on the left (hidden when narrow), the form column on the right. */
export function AuthLayout({ headline, text, children }: AuthLayoutProps) {
  const version = useAppVersion();
  const year = new Date().getFullYear();
  return (
    <div className="auth">
      <aside className="auth-brand">
        <div className="auth-brand-top">
          <Logo size={44} />
          <div className="auth-caption">BRIMVALE · DESKTOP</div>
        </div>
        <div className="auth-brand-middle">
          <h2 className="auth-headline">
            {headline[0]}
            <br />
            <em>{headline[1]}</em>
          </h2>
          <p className="auth-brand-text">{text}</p>
        </div>
        <div className="auth-brand-bottom">{`v${version} · ${year} · Made with 🧡`}</div>
        <div className="auth-brand-art" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
      </aside>
      <section className="auth-form-column">
        <div className="auth-form-inner">
          <div className="auth-narrow-logo">
            <Logo size={40} />
          </div>
          {children}
        </div>
      </section>
    </div>
  );
}

export function ErrorBox({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <div className="error-box" role="alert">
      {error}
    </div>
  );
}

export function ButtonSpinner() {
  return <span className="spinner spinner-small" aria-hidden="true" />;
}
