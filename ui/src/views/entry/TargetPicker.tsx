import { useEffect, useState } from 'react';
import { listPages, type PageSummary } from '../../bridge/library';
import { Dialog } from '../shared/Dialog';
import { filterTargets } from './relationView';

export interface TargetPickerProps {
  pageId: string;
  onClose: () => void;
  onOpen: (page: PageSummary) => void;
  onResolve: (page: PageSummary) => Promise<void>;
  onCreate: () => void;
}

/** "选择目标页面": pick the entry a waiting relation should point at. */
export function TargetPicker({ pageId, onClose, onOpen, onResolve, onCreate }: TargetPickerProps) {
  const [pages, setPages] = useState<PageSummary[] | null>(null);
  const [search, setSearch] = useState('');
  const [working, setWorking] = useState<string | null>(null);

  useEffect(() => {
    listPages()
      .then((all) => setPages(all.filter((p) => p.id !== pageId)))
      .catch(() => setPages([]));
  }, [pageId]);

  const shown = pages ? filterTargets(pages, search, pageId) : [];
  const resolve = async (page: PageSummary) => {
    setWorking(page.id);
    try {
      await onResolve(page);
    } finally {
      setWorking(null);
    }
  };

  return (
    <Dialog
      title="选择目标页面"
      onClose={onClose}
      busy={working !== null}
      width={560}
      footer={
        <p className="picker-footer">
          {shown.length} / {pages?.length ?? 0} 个页面 · 没有匹配的页面？{' '}
          <button type="button" className="link-button" onClick={onCreate} disabled={working !== null}>
            新建一个
          </button>
        </p>
      }
    >
      <button type="button" className="dialog-close" aria-label="关闭" onClick={onClose} disabled={working !== null}>
        ×
      </button>
      <input
        className="input"
        placeholder="搜索标题 / slug / tag..."
        value={search}
        data-autofocus
        autoFocus
        onChange={(e) => setSearch(e.target.value)}
        aria-label="搜索页面"
      />
      <div className="pick-list">
        {pages === null ? (
          <p className="pick-empty">
            <span className="ink-spinner" aria-hidden="true" /> 加载中...
          </p>
        ) : shown.length === 0 ? (
          <p className="pick-empty">{search.trim() ? `没有匹配「${search}」的页面` : '还没有其它页面'}</p>
        ) : (
          shown.map((p) => (
            <div
              key={p.id}
              className="pick-row"
              role="button"
              tabIndex={0}
              onClick={() => working === null && onOpen(p)}
              onKeyDown={(e) => {
                if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
                  e.preventDefault();
                  if (working === null) onOpen(p);
                }
              }}
            >
              <span className="pick-main">
                <span className="pick-title">{p.title}</span>
                <span className="pick-slug">
                  {p.slug}
                  {p.tags.length > 0 && ' · ' + p.tags.slice(0, 3).map((t) => `#${t}`).join(' ')}
                </span>
              </span>
              <button
                type="button"
                className="button button-small"
                disabled={working !== null}
                onClick={(e) => {
                  e.stopPropagation();
                  void resolve(p);
                }}
              >
                {working === p.id ? '解析中...' : '解析到这'}
              </button>
            </div>
          ))
        )}
      </div>
    </Dialog>
  );
}
