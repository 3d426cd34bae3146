import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import {
  cleanupExpiredTrash,
  emptyTrash,
  listTrash,
  loadManifest,
  purgePage,
  readTrashPageById,
  refreshEntryMetadata,
  restorePage,
  type Manifest,
  type PageSummary,
} from '../../bridge/library';
import { toast } from '../../main/toastStore';
import { askConfirm, showAlert } from '../shared/confirm';
import { EmptyState, Loading } from '../shared/EmptyState';
import { BackIcon, RestoreIcon, TrashIcon } from '../shared/icons';
import { daysLeft, formatDateTime } from '../shared/time';
import { TagChips } from '../shared/TypePills';
import { scrollingAncestor, VirtualRows } from '../shared/VirtualRows';
import './recycle-bin.css';

const WHOLE_BIN = '*';
// Matches .bin-row's height: the list draws only the rows on screen.
const ROW_HEIGHT = 72;
const rowHeight = () => ROW_HEIGHT;

function messageOf(err: unknown): string {
  if (err instanceof Error) return (err as Error & { detail?: string }).detail || err.message;
  return typeof err === 'string' ? err : '';
}

export function RecycleBinView() {
  const navigate = useNavigate();
  const [items, setItems] = useState<PageSummary[] | null>(null);
  const [manifest, setManifest] = useState<Manifest | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The entry being worked on, or the whole bin.
  const [busy, setBusy] = useState<string | null>(null);
  const mounted = useRef(true);
  const binRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLElement | null>(null);

  useLayoutEffect(() => {
    if (binRef.current) scrollRef.current = scrollingAncestor(binRef.current);
  }, []);

  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    try {
      const [list, m] = await Promise.all([listTrash(), loadManifest()]);
      if (!mounted.current) return;
      setItems(list);
      setManifest(m);
      setError(null);
    } catch (err) {
      console.error('[RecycleBinView] load failed:', err);
      if (!mounted.current) return;
      setError(messageOf(err) || '加载失败');
      setItems((old) => old ?? []);
    }
  }, []);

  useEffect(() => {
    void (async () => {
      // Old entries go before the list is shown.
      await cleanupExpiredTrash(30).catch(() => 0);
      await load();
    })();
  }, [load]);

  const restore = async (item: PageSummary) => {
    setBusy(item.id);
    try {
      const stored = await readTrashPageById(item.id);
      if (!stored) throw new Error('找不到 trash 文件');
      const restored = await restorePage(item.id);
      navigate(`/entry/${encodeURIComponent(restored.slug)}`);
      // Types and tags are renewed in the background; the entry is already back.
      refreshEntryMetadata(restored.id, 'wiki_restore').catch((err) =>
        console.error('[RecycleBinView] background wiki_restore LLM failed:', err),
      );
    } catch (err) {
      console.error('[RecycleBinView] restore failed:', err);
      await showAlert({ title: '恢复失败', message: messageOf(err) || '恢复失败' });
      if (mounted.current) {
        setBusy(null);
        void load();
      }
    }
  };

  const purge = async (item: PageSummary) => {
    if (!(await askConfirm({ message: `彻底删除「${item.title}」？此操作不可恢复。`, confirmLabel: '彻底删除', danger: true })))
      return;
    setBusy(item.id);
    try {
      await purgePage(item.id);
    } catch (err) {
      console.error('[RecycleBinView] purge failed:', err);
      toast.error('彻底删除失败', messageOf(err));
    }
    if (!mounted.current) return;
    setBusy(null);
    await load();
  };

  const empty = async () => {
    if (!(await askConfirm({ message: '清空整个回收箱？所有档案都会永久删除(云端备份不受影响)。', confirmLabel: '清空', danger: true })))
      return;
    setBusy(WHOLE_BIN);
    try {
      await emptyTrash();
    } catch (err) {
      console.error('[RecycleBinView] empty failed:', err);
      toast.error('清空失败', messageOf(err));
    }
    if (!mounted.current) return;
    setBusy(null);
    await load();
  };

  const now = Date.now();
  const renderRow = ({ item }: { item: PageSummary }) => {
    const working = busy === item.id;
    const left = daysLeft(item.updatedAt, 30, now);
    return (
      <li key={item.id} className={`bin-row${working ? ' bin-row-busy' : ''}`} data-page-id={item.id}>
        <div className="bin-row-main">
          <div className="bin-row-title" title={item.title}>
            {item.title || '未命名'}
          </div>
          <div className="bin-row-meta">
            <span>删除于 {formatDateTime(item.updatedAt)}</span>
            {left !== null && (
              <span className={left <= 3 ? 'bin-days bin-days-soon' : 'bin-days'}>
                {left > 0 ? `${left} 天后自动清理` : '即将自动清理'}
              </span>
            )}
            <TagChips tags={item.tags} max={2} />
          </div>
        </div>
        <div className="bin-row-actions">
          <button
            type="button"
            className="button button-small"
            onClick={() => void restore(item)}
            disabled={busy !== null}
            aria-busy={working || undefined}
          >
            {working ? <span className="spinner bin-spinner" aria-hidden="true" /> : <RestoreIcon size={14} />}
            恢复
          </button>
          <button
            type="button"
            className="button button-small button-danger-outline"
            onClick={() => void purge(item)}
            disabled={busy !== null}
          >
            彻底删除
          </button>
        </div>
      </li>
    );
  };
  const rows = useMemo(() => (items ?? []).map((item) => ({ key: item.id, item })), [items]);
  const count = manifest?.trashCount ?? 0;

  return (
    <div className="bin" ref={binRef}>
      <div className="bin-bar">
        <Link to="/" className="button button-ghost button-small">
          <BackIcon size={15} />
          返回
        </Link>
        {items !== null && items.length > 0 && (
          <button
            type="button"
            className="button button-danger-outline button-small"
            onClick={() => void empty()}
            disabled={busy !== null}
          >
            <TrashIcon size={15} />
            {busy === WHOLE_BIN ? '清空中…' : '清空回收箱'}
          </button>
        )}
      </div>

      <header className="bin-header">
        <h1>回收箱</h1>
        <p className="bin-intro">删除的档案先到这里，30 天后自动清理。期间可恢复或彻底删除。</p>
        {manifest?.trashOldestAt && (
          <p className="bin-oldest">最早进入回收箱：{formatDateTime(manifest.trashOldestAt)}</p>
        )}
      </header>

      {error && (
        <div className="error-box" role="alert">
          {error}
        </div>
      )}

      {items === null ? (
        <Loading label="加载回收箱" />
      ) : items.length === 0 ? (
        <EmptyState icon={<TrashIcon size={22} />} title="回收箱是空的" hint="删除的档案会出现在这里" />
      ) : (
        <VirtualRows as="ul" className="bin-list" rows={rows} heightOf={rowHeight} scrollRef={scrollRef} render={renderRow} />
      )}

      {count > 0 && (
        <div className="bin-footer">
          <span className="bin-count">{count} 份档案在回收箱</span>
        </div>
      )}
    </div>
  );
}
