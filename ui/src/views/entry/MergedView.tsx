import { useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { splitPageFromMerge, type Document, type MergeLink } from '../../bridge/entry';
import type { Page } from '../../bridge/library';
import { BackIcon } from '../shared/icons';
import { DocumentView } from './DocumentView';
import { archiveMark, dotDate } from './relationView';
import './entry.css';

/** An entry that lives only in the recycle bin because it was merged into another: read-only. */
export function MergedView({ page, onSplit }: { page: Page; onSplit: () => void }) {
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const link = (page.mergedInto as MergeLink[])[0];

  const split = async () => {
    setBusy(true);
    try {
      await splitPageFromMerge(link.relationId);
      // Usually the same address: the owner reads the entry again.
      navigate(page.slug ? `/entry/${encodeURIComponent(page.slug)}` : '/');
      onSplit();
    } catch {
      navigate('/');
    }
  };

  return (
    <article className="entry-detail merged-view">
      <div className="entry-bar">
        <Link to="/" className="button button-ghost">
          <BackIcon /> 返回
        </Link>
        <span className="readonly-badge">只读 · 已合并</span>
      </div>
      <div className="merged-into-box">
        <div>
          <div className="merged-into-label">已合并至</div>
          <div className="merged-into-title">{link.sourceTitle}</div>
          {link.mergedAt && <div className="merged-into-date">合并于 {link.mergedAt.slice(0, 10)}</div>}
        </div>
        <Link className="button button-primary" to={`/entry/${encodeURIComponent(link.sourceSlug)}`}>
          打开主页 →
        </Link>
      </div>
      <header className="entry-header">
        <div className="archive-mark">{archiveMark(page.version)}</div>
        <h1 className="entry-title">{page.title}</h1>
        <p className="entry-meta">
          <span>归档于 {dotDate(page.updatedAt)}</span>
          <span aria-hidden="true">·</span>
          <span>v{String(page.version)}</span>
        </p>
      </header>
      <div className="entry-body">
        <DocumentView document={page.content?.delta as Document | undefined} />
      </div>
      <div className="merged-actions">
        <button type="button" className="button button-danger" disabled={busy} onClick={() => void split()}>
          {busy && <span className="spinner spinner-small" aria-hidden="true" />}
          拆分(把这页从合并中还原)
        </button>
      </div>
    </article>
  );
}
