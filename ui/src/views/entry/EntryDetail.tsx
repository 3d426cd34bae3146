import { useCallback, useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { onEvent } from '../../bridge';
import {
  discardUnresolvedRelation,
  ensureRelationsForOrphan,
  getRelatedForPage,
  mergePageInto,
  onMergeStage,
  readTrashPageBySlug,
  resolveUnresolvedRelation,
  splitPageFromMerge,
  type Document,
  type MergeLink,
  type RelatedForPage,
  type UnresolvedRelation,
} from '../../bridge/entry';
import {
  listGroups,
  readPageById,
  readPageBySlug,
  softDeletePage,
  type Group,
  type Page,
  type PageSummary,
  type PagesChanged,
} from '../../bridge/library';
import { Dialog } from '../shared/Dialog';
import { EmptyState, Loading } from '../shared/EmptyState';
import { showAlert } from '../shared/confirm';
import { BackIcon, DocIcon, FolderIcon } from '../shared/icons';
import { TagChips, TypePills } from '../shared/TypePills';
import { DeleteEntryDialog } from './DeleteEntryDialog';
import { DocumentView } from './DocumentView';
import { MergeProgress, type ProgressState } from './MergeProgress';
import { MergedFromPanel, MergedIntoPanel, RelationNetwork, UnresolvedPanel } from './RelationPanels';
import { dotDate, relationRows } from './relationView';
import { safeSourceUrl } from './sourceLink';
import { TargetPicker } from './TargetPicker';
import { MergedView } from './MergedView';
import './entry.css';

const EMPTY_RELATED: RelatedForPage = { outgoing: [], incoming: [], mergedFrom: [], mergedInto: [], unresolved: [] };
const RELOAD_REASONS = new Set(['merged', 'restored', 'updated']);

function messageOf(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err) {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return '';
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** "/entry/:slug": one entry, read-only, with its relations and merge history. */
export function EntryDetail() {
  const params = useParams<{ slug: string }>();
  const slug = params.slug ?? '';
  const navigate = useNavigate();

  const [page, setPage] = useState<Page | null>(null);
  const [trashed, setTrashed] = useState<Page | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [group, setGroup] = useState<Group | null>(null);
  const [related, setRelated] = useState<RelatedForPage | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [progress, setProgress] = useState<ProgressState | null>(null);
  const [splitting, setSplitting] = useState<string | null>(null);
  const [picking, setPicking] = useState<UnresolvedRelation | null>(null);
  const [discarding, setDiscarding] = useState<UnresolvedRelation | null>(null);
  const [discardBusy, setDiscardBusy] = useState(false);
  const loadSeq = useRef(0);
  const relSeq = useRef(0);

  const loadPage = useCallback(async () => {
    const seq = ++loadSeq.current;
    setLoading(true);
    setError(null);
    setTrashed(null);
    setGroup(null);
    let live: Page | null = null;
    let failure: string | null = null;
    try {
      live = await readPageBySlug(slug);
      if (!live) failure = `找不到 slug: ${slug}`;
    } catch (err) {
      failure = messageOf(err) || '加载失败';
    }
    let inTrash: Page | null = null;
    if (!live) {
      try {
        const found = await readTrashPageBySlug(slug);
        if (found && Array.isArray(found.mergedInto) && found.mergedInto.length > 0) inTrash = found;
      } catch {
        // The "not found" state below says enough.
      }
    }
    if (seq !== loadSeq.current) return;
    setPage(live);
    setTrashed(inTrash);
    setError(live ? null : failure);
    setLoading(false);
    if (live?.groupId) {
      const groupId = live.groupId;
      listGroups()
        .then((groups) => seq === loadSeq.current && setGroup(groups.find((g) => g.id === groupId) ?? null))
        .catch(() => undefined);
    }
  }, [slug]);

  const loadRelations = useCallback(async () => {
    const seq = ++relSeq.current;
    try {
      const answer = await getRelatedForPage(slug);
      if (seq !== relSeq.current) return;
      setRelated({ ...EMPTY_RELATED, ...answer });
    } catch {
      if (seq === relSeq.current) setRelated(EMPTY_RELATED);
    }
  }, [slug]);

  useEffect(() => {
    setPage(null);
    setRelated(null);
    setDeleteOpen(false);
    if (!slug) {
      setLoading(false);
      return;
    }
    void loadPage();
    void loadRelations();
  }, [slug, loadPage, loadRelations]);

  // An entry with merge history but no relations gets one recall per load
  // (the library also limits it per entry).
  const recalled = useRef<RelatedForPage | null>(null);
  useEffect(() => {
    if (!page || !related || recalled.current === related) return;
    recalled.current = related;
    if (related.outgoing.length || related.incoming.length || !related.mergedFrom.length) return;
    ensureRelationsForOrphan(page.id)
      .then((answer) => {
        if (answer?.added > 0) void loadRelations();
      })
      .catch((err) => console.warn('[EntryDetail] 孤立 page 补召回失败：', err));
  }, [page, related, loadRelations]);

  const shownId = page?.id ?? null;
  useEffect(
    () =>
      onEvent<PagesChanged>('pages-changed', (detail) => {
        if (slug && RELOAD_REASONS.has(detail?.reason)) void loadRelations();
        // This entry changed elsewhere (another window, a sync, a group move):
        // follow it by id, to its new address when its title changed.
        if (shownId && detail?.pageId === shownId && ['updated', 'group-changed'].includes(detail.reason)) {
          readPageById(shownId)
            .then((fresh) => {
              if (!fresh) return;
              if (fresh.slug !== slug) navigate(`/entry/${encodeURIComponent(fresh.slug)}`, { replace: true });
              else void loadPage();
            })
            .catch(() => undefined);
        }
      }),
    [slug, shownId, loadRelations, loadPage, navigate],
  );

  const split = async (link: MergeLink) => {
    setSplitting(link.relationId);
    try {
      await splitPageFromMerge(link.relationId);
      await loadPage();
      await loadRelations();
    } catch (err) {
      setPage(null);
      setError(messageOf(err) || '拆分失败');
    } finally {
      setSplitting(null);
    }
  };

  const merge = async (target: PageSummary) => {
    if (!page) return;
    setDeleteOpen(false);
    setProgress({ variant: 'merge', stage: 'preparing' });
    const stop = onMergeStage((stage) => setProgress((p) => (p && !p.error ? { ...p, stage } : p)));
    try {
      await mergePageInto(page.id, target.id);
      setProgress((p) => (p ? { ...p, stage: 'archiving', done: true } : p));
      await delay(500);
      setProgress(null);
      navigate(`/entry/${encodeURIComponent(target.slug)}`, { replace: true });
    } catch (err) {
      setProgress((p) => ({ variant: 'merge', stage: p?.stage ?? 'preparing', error: messageOf(err) || '合并失败' }));
    } finally {
      stop();
    }
  };

  const moveToTrash = async () => {
    if (!page) return;
    setDeleteOpen(false);
    setProgress({ variant: 'delete', stage: 'archiving' });
    try {
      // The stored record is what moves, found by id: never the copy shown here.
      const stored = await readPageById(page.id);
      if (!stored) throw new Error('找不到档案');
      await softDeletePage(stored.id);
      setProgress({ variant: 'delete', stage: 'archiving', done: true });
      await delay(500);
      setProgress(null);
      navigate('/');
    } catch (err) {
      setProgress({ variant: 'delete', stage: 'archiving', error: messageOf(err) || '删除失败' });
    }
  };

  const resolve = async (item: UnresolvedRelation, target: PageSummary) => {
    if (!page) return;
    try {
      await resolveUnresolvedRelation(page.id, item.relationId, target.id);
      setPicking(null);
      await loadRelations();
    } catch (err) {
      await showAlert(`解析失败： ${messageOf(err) || 'unknown'}`);
    }
  };

  const discard = async () => {
    if (!page || !discarding) return;
    setDiscardBusy(true);
    try {
      await discardUnresolvedRelation(page.id, discarding.relationId);
      setDiscarding(null);
      await loadRelations();
    } catch (err) {
      setDiscarding(null);
      await showAlert(`丢弃失败： ${messageOf(err) || 'unknown'}`);
    } finally {
      setDiscardBusy(false);
    }
  };

  if (!slug) {
    return (
      <div className="entry-detail">
        <EmptyState icon={<DocIcon size={28} />} title="选择一份档案开始" hint="从左侧列表选择，或点上方「新建」打造一份新档案" />
      </div>
    );
  }
  if (loading && !page) return <Loading label="加载档案" />;
  if (trashed)
    return (
      <MergedView
        page={trashed}
        onSplit={() => {
          void loadPage();
          void loadRelations();
        }}
      />
    );
  if (!page) {
    return (
      <div className="entry-detail">
        <EmptyState
          icon={<DocIcon size={28} />}
          title="档案不存在"
          hint={error || '加载失败'}
          action={
            <Link to="/" className="button">
              返回首页
            </Link>
          }
        />
      </div>
    );
  }

  const rows = related ? relationRows(related) : [];
  const source = safeSourceUrl(typeof page.sourceUrl === 'string' ? page.sourceUrl : null);

  return (
    <article className="entry-detail">
      <div className="entry-bar">
        <Link to="/" className="button button-ghost">
          <BackIcon /> 返回
        </Link>
        <div className="entry-bar-actions">
          <button type="button" className="button" onClick={() => navigate(`/edit/${encodeURIComponent(page.id)}`)}>
            编辑
          </button>
          <button type="button" className="button button-danger-outline" onClick={() => setDeleteOpen(true)}>
            删除
          </button>
        </div>
      </div>

      <header className="entry-header">
        <div className="entry-chips">
          {group && (
            <span className="group-chip">
              <FolderIcon /> {group.name}
            </span>
          )}
          <TypePills types={page.pageTypes} size="md" />
        </div>
        <h1 className="entry-title">{page.title}</h1>
        <p className="entry-meta">
          <span>创建于 {dotDate(page.createdAt)}</span>
          <span aria-hidden="true">·</span>
          <span>更新于 {dotDate(page.updatedAt)}</span>
          {source && (
            <>
              <span aria-hidden="true">·</span>
              <a href={source} target="_blank" rel="noopener noreferrer">
                来源
              </a>
            </>
          )}
        </p>
        <TagChips tags={page.tags} />
      </header>

      <div className="entry-body">
        <DocumentView document={page.content?.delta as Document | undefined} />
      </div>

      {related && related.mergedInto.length > 0 && (
        <MergedIntoPanel links={related.mergedInto} busy={splitting} onSplit={(link) => void split(link)} />
      )}
      {related && related.unresolved.length > 0 && (
        <UnresolvedPanel
          items={related.unresolved}
          discarding={discarding?.relationId ?? null}
          onPick={setPicking}
          onDiscard={setDiscarding}
        />
      )}
      {rows.length > 0 && <RelationNetwork rows={rows} />}
      {related && related.mergedFrom.length > 0 && (
        <MergedFromPanel links={related.mergedFrom} busy={splitting} onSplit={(link) => void split(link)} />
      )}

      {deleteOpen && (
        <DeleteEntryDialog
          pageId={page.id}
          title={page.title}
          onClose={() => setDeleteOpen(false)}
          onMerge={(target) => void merge(target)}
          onTrash={() => void moveToTrash()}
        />
      )}
      {progress && (
        <MergeProgress
          state={progress}
          onClose={() => {
            setProgress(null);
            navigate('/');
          }}
        />
      )}
      {picking && (
        <TargetPicker
          pageId={page.id}
          onClose={() => setPicking(null)}
          onOpen={(target) => {
            setPicking(null);
            navigate(`/entry/${encodeURIComponent(target.slug)}`);
          }}
          onResolve={(target) => resolve(picking, target)}
          onCreate={() => {
            const id = picking.relationId;
            setPicking(null);
            navigate(`/?create=${encodeURIComponent(id)}`);
          }}
        />
      )}
      {discarding && (
        <Dialog
          title="确认丢弃？"
          role="alertdialog"
          busy={discardBusy}
          onClose={() => setDiscarding(null)}
          footer={
            <>
              <button type="button" className="button" disabled={discardBusy} onClick={() => setDiscarding(null)}>
                取消
              </button>
              <button type="button" className="button button-danger" disabled={discardBusy} onClick={() => void discard()}>
                {discardBusy ? '丢弃中...' : '确认丢弃'}
              </button>
            </>
          }
        >
          <p className="app-dialog-text">这条关联判断是错误的(目标不存在或不相关)。丢弃后无法恢复，需要重新做关联分析。</p>
        </Dialog>
      )}
    </article>
  );
}
