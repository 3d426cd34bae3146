import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { Link, NavLink, useNavigate } from 'react-router-dom';
import { onEvent } from '../../bridge';
import {
  getLibraryPath,
  groupTree,
  listGroups,
  loadManifest,
  readPageById,
  setPageGroup,
  type Group,
  type GroupTree,
  type Manifest,
  type TreeEntry,
} from '../../bridge/library';
import { Logo } from '../../core/auth/Logo';
import { toast } from '../../main/toastStore';
import { GroupDeleteDialog } from '../groups/GroupDeleteDialog';
import { GroupDialog, type GroupDialogMode, type GroupSaved } from '../groups/GroupDialog';
import { Loading } from '../shared/EmptyState';
import {
  ChevronIcon,
  CloseIcon,
  DocIcon,
  FolderIcon,
  FolderPlusIcon,
  HomeIcon,
  InboxIcon,
  PlusIcon,
  PulseIcon,
  SearchIcon,
  TagIcon,
  TrashIcon,
} from '../shared/icons';
import { MenuButton, type MenuItem } from '../shared/Menu';
import { readAgain, readFresh, readShowingStale } from '../shared/readCache';
import { DeleteConfirmDialog } from './DeleteConfirmDialog';
import { mayCarryPage, readPageDrag, writePageDrag } from './dragPayload';
import { AccountFooter } from './AccountFooter';
import {
  ancestorsOf,
  entryCount,
  filterRows,
  groupDepth,
  groupsInTreeOrder,
  makeMatcher,
  MAX_GROUP_DEPTH,
  normalizeFilter,
  pagesOfTree,
  treeFromEngine,
  treeRows,
  UNGROUPED,
  type DrawnTree,
  type Row,
  type TreeNode,
} from './tree';
import { markFirstPaint } from '../../main/firstPaint';
import { FIRST_SCREEN, heldGroupTree } from '../shared/firstReads';
import { peekFresh } from '../shared/readCache';
import { VirtualRows } from '../shared/VirtualRows';
import './sidebar.css';

export interface SidebarProps {
  /** Slug of the entry on display, decoded. */
  activeSlug?: string;
  onCreate: () => void;
  onHealthReport?: () => void;
}

type DialogState =
  | { kind: 'group'; mode: GroupDialogMode; group?: Group; parentId?: string | null }
  | { kind: 'group-delete'; group: Group; entryCount: number; childCount: number }
  | { kind: 'delete'; page: { id: string; title: string } }
  | null;

const ROW_HEIGHT: Record<Row['kind'], number> = {
  ungrouped: 32,
  group: 32,
  entry: 30,
  more: 30,
  note: 44,
  section: 30,
  chip: 32,
};
const heightOf = (row: Row) => ROW_HEIGHT[row.kind];

const FLASH_MS = 2000;

// Up and down walk the tree's rows with the keyboard.
function moveFocusInTree(e: React.KeyboardEvent<HTMLDivElement>) {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  const rows = [...e.currentTarget.querySelectorAll<HTMLElement>('.tree-entry, .tree-node-main, .tree-chip')];
  const at = rows.findIndex((el) => el === document.activeElement || el.contains(document.activeElement));
  if (at < 0) return;
  const next = rows[at + (e.key === 'ArrowDown' ? 1 : -1)];
  if (!next) return;
  e.preventDefault();
  next.focus();
  next.scrollIntoView?.({ block: 'nearest' });
}

/** The tree and groups the read cache holds already, drawn in the first render. */
function heldTree(): { tree: DrawnTree; groups: Group[] } | null {
  const answer = heldGroupTree();
  const groups = peekFresh<Group[]>('listGroups');
  return answer && groups ? { tree: treeFromEngine(answer), groups } : null;
}

export function Sidebar({ activeSlug, onCreate, onHealthReport }: SidebarProps) {
  const navigate = useNavigate();
  const [held] = useState(heldTree);
  // The engine's tree carries the live entries; `groups` is the stored list (file order).
  const [tree, setTree] = useState<DrawnTree | null>(held?.tree ?? null);
  const [manifest, setManifest] = useState<Manifest | null>(() => peekFresh<Manifest>('loadManifest') ?? null);
  const [groups, setGroups] = useState<Group[]>(held?.groups ?? []);
  const [filter, setFilter] = useState('');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(
    () => new Set([UNGROUPED, ...(held?.tree.roots.map((n) => n.group.id) ?? [])]),
  );
  const [flashId, setFlashId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [dropKey, setDropKey] = useState<string | null>(null);
  const libraryPath = useRef<string | null>(null);
  const rootsExpanded = useRef((held?.tree.roots.length ?? 0) > 0);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>();
  const scrollRef = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const generation = useRef(0);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(flashTimer.current);
    };
  }, []);

  const applyTree = useCallback((answer: GroupTree, list: Group[]) => {
    const next = treeFromEngine(answer);
    setTree(next);
    setGroups(list);
    if (!rootsExpanded.current && next.roots.length > 0) {
      rootsExpanded.current = true;
      setExpanded((old) => new Set([...old, ...next.roots.map((n) => n.group.id)]));
    }
  }, []);

  // Entries and groups come in one answer; a later load wins over an earlier
  // one. `fresh` skips the read cache (after a change).
  const loadTree = useCallback(
    async (fresh: boolean) => {
      const ticket = ++generation.current;
      const current = () => mounted.current && ticket === generation.current;
      const groupList = (fresh ? readAgain : readFresh)('listGroups', listGroups).catch((err) => {
        // A broken groups file leaves the tree without groups.
        console.error('[sidebar] listGroups failed:', err);
        return [] as Group[];
      });
      if (fresh) {
        const [answer, list] = await Promise.all([readAgain('groupTree', groupTree), groupList]);
        if (current()) applyTree(answer, list);
        return;
      }
      // A large library shows its first screen while the whole tree comes.
      await readShowingStale(
        'groupTree',
        groupTree,
        (answer) => {
          void groupList.then((list) => {
            if (current()) applyTree(answer, list);
          });
        },
        FIRST_SCREEN,
      );
    },
    [applyTree],
  );

  const loadManifestState = useCallback(async (fresh: boolean) => {
    const m = await (fresh ? readAgain : readFresh)('loadManifest', loadManifest);
    if (mounted.current) setManifest(m);
  }, []);

  // On appearance and whenever the highlighted entry changes.
  useEffect(() => {
    void Promise.allSettled([
      loadTree(false).catch((err) => {
        console.error('[sidebar] groupTree failed:', err);
        if (mounted.current) setTree((old) => old ?? treeFromEngine(null));
      }),
      loadManifestState(false).catch((err) => console.error('[sidebar] loadManifest failed:', err)),
      getLibraryPath().then(
        (p) => (libraryPath.current = p),
        () => {},
      ),
    ]);
  }, [activeSlug, loadTree, loadManifestState]);

  useEffect(
    () =>
      onEvent('pages-changed', () => {
        if (libraryPath.current === null) return;
        void (async () => {
          await loadTree(true).catch(() => {});
          await loadManifestState(true).catch(() => {});
        })();
      }),
    [loadTree, loadManifestState],
  );

  const reloadAfterAction = useCallback(async () => {
    await loadTree(true).catch(() => {});
    await loadManifestState(true).catch(() => {});
  }, [loadTree, loadManifestState]);

  const flash = useCallback((id: string) => {
    clearTimeout(flashTimer.current);
    setFlashId(id);
    flashTimer.current = setTimeout(() => setFlashId((cur) => (cur === id ? null : cur)), FLASH_MS);
  }, []);

  const expand = useCallback((ids: string[]) => {
    setExpanded((old) => {
      if (ids.every((id) => old.has(id))) return old;
      return new Set([...old, ...ids]);
    });
  }, []);

  const toggle = useCallback((id: string) => {
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  const movePage = useCallback(
    async (pageId: string, groupId: string | null) => {
      try {
        await setPageGroup(pageId, groupId);
      } catch (err) {
        console.error('[sidebar] setPageGroup failed:', err);
      }
      await reloadAfterAction();
    },
    [reloadAfterAction],
  );

  // In the commit that puts the rows in the page, so the mark follows the frame that shows them.
  useLayoutEffect(() => {
    if (tree !== null) markFirstPaint('sidebar-listed');
  }, [tree]);

  // ---- derived data ----

  const roots = useMemo(() => tree?.roots ?? [], [tree]);
  const ungrouped = useMemo(() => tree?.ungrouped ?? [], [tree]);
  const allPages = useMemo(() => pagesOfTree(roots, ungrouped), [roots, ungrouped]);
  const treeOrder = useMemo(() => groupsInTreeOrder(roots), [roots]);
  const matcher = useMemo(() => makeMatcher(allPages), [allPages]);
  const deferredFilter = useDeferredValue(filter);
  const needle = normalizeFilter(deferredFilter);
  const matched = useMemo(() => matcher(needle), [matcher, needle]);
  const activeGroupId = useMemo(
    () => (activeSlug ? (allPages.find((p) => p.slug === activeSlug)?.groupId ?? null) : null),
    [allPages, activeSlug],
  );

  const rows = useMemo((): Row[] => {
    if (!needle) return treeRows(roots, ungrouped, expanded, tree?.ungroupedCount);
    const found = filterRows(
      treeOrder.map((t) => t.group),
      matched,
      needle,
    );
    // Until the whole tree is in, more matches may come.
    if (!tree?.partial) return found;
    return [...found.filter((row) => row.kind !== 'note'), { kind: 'more', key: 'm:filter', level: 0 }];
  }, [needle, treeOrder, matched, roots, ungrouped, expanded, tree]);

  // ---- menus ----

  const entryMenu = (page: TreeEntry): MenuItem[] => {
    // An entry whose group is gone counts as ungrouped.
    const current = page.groupId && treeOrder.some((t) => t.group.id === page.groupId) ? page.groupId : null;
    const ordered = [...treeOrder];
    const at = ordered.findIndex((t) => t.group.id === current);
    if (at > 0) ordered.unshift(...ordered.splice(at, 1));
    const choose = (groupId: string | null) => {
      void movePage(page.id, groupId).then(() => {
        expand(groupId ? [UNGROUPED, groupId] : [UNGROUPED]);
        if (groupId) flash(groupId);
      });
    };
    const submenu: MenuItem[] = [{ label: '未分组', checked: current === null, onSelect: () => choose(null) }];
    if (ordered.length > 0) submenu.push({ separator: true });
    for (const { group, depth } of ordered)
      submenu.push({
        label: `📁 ${group.name}`,
        checked: group.id === current,
        indent: 12 + 12 * depth,
        onSelect: () => choose(group.id),
      });
    submenu.push({ separator: true });
    submenu.push({ label: '新建分组…', onSelect: () => setDialog({ kind: 'group', mode: 'create', parentId: null }) });
    return [
      { label: '修改分组', submenu },
      { separator: true },
      {
        label: '删除',
        danger: true,
        onSelect: () => {
          void readPageById(page.id).then(
            (full) => {
              if (full) setDialog({ kind: 'delete', page: { id: full.id, title: full.title } });
              else toast.error('找不到档案', page.title);
            },
            (err) => toast.error('读取档案失败', err instanceof Error ? err.message : String(err)),
          );
        },
      },
    ];
  };

  const groupMenu = (node: TreeNode): MenuItem[] => {
    const atLimit = groupDepth(groups, node.group.id) + 1 >= MAX_GROUP_DEPTH;
    return [
      { label: '重命名', onSelect: () => setDialog({ kind: 'group', mode: 'rename', group: node.group }) },
      { label: '修改分组', onSelect: () => setDialog({ kind: 'group', mode: 'edit', group: node.group }) },
      {
        label: '新建子分组',
        disabled: atLimit,
        hint: atLimit ? `已达 ${MAX_GROUP_DEPTH} 层上限` : undefined,
        onSelect: () => setDialog({ kind: 'group', mode: 'create', parentId: node.group.id }),
      },
      { separator: true },
      {
        label: '删除分组',
        danger: true,
        onSelect: () =>
          setDialog({
            kind: 'group-delete',
            group: node.group,
            entryCount: node.directCount,
            childCount: node.children.length,
          }),
      },
    ];
  };

  // ---- drag and drop ----

  const dropHandlers = (key: string, groupId: string | null) => ({
    onDragOver: (e: DragEvent) => {
      if (!mayCarryPage(e.dataTransfer)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (dropKey !== key) setDropKey(key);
    },
    onDragLeave: (e: DragEvent) => {
      if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget))
        setDropKey((k) => (k === key ? null : k));
    },
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setDropKey(null);
      const id = readPageDrag(e.dataTransfer);
      if (!id) return;
      void movePage(id, groupId).then(() => {
        if (groupId) flash(groupId);
      });
    },
  });

  // ---- rows ----

  const renderRow = (row: Row) => {
    switch (row.kind) {
      case 'note':
        return (
          <div key={row.key} className="tree-note">
            {row.text}
          </div>
        );
      case 'more':
        return (
          <div key={row.key} className="tree-more" style={{ paddingLeft: 14 * row.level + 28 }} role="status">
            加载中…
          </div>
        );
      case 'section':
        return (
          <div key={row.key} className="tree-section">
            <span>{row.title}</span>
            <span className="tree-count">{row.count}</span>
          </div>
        );
      case 'chip':
        return (
          <div key={row.key} className="tree-chip-row">
            <button
              type="button"
              className="tree-chip"
              title={row.group.name}
              onClick={() => {
                setFilter('');
                expand(ancestorsOf(groups, row.group.id));
                flash(row.group.id);
              }}
            >
              📁 {row.group.name}
            </button>
          </div>
        );
      case 'ungrouped':
        return (
          <div
            key={row.key}
            className={`tree-node tree-ungrouped${dropKey === row.key ? ' tree-drop' : ''}`}
            style={{ paddingLeft: 8 }}
            data-node="ungrouped"
            {...dropHandlers(row.key, null)}
          >
            <button
              type="button"
              className={`tree-arrow-button${row.expanded ? ' tree-arrow-open' : ''}`}
              aria-label={row.expanded ? '收起' : '展开'}
              title={row.expanded ? '收起' : '展开'}
              onClick={() => toggle(UNGROUPED)}
            >
              <ChevronIcon size={13} />
            </button>
            <button type="button" className="tree-node-main" aria-expanded={row.expanded} onClick={() => toggle(UNGROUPED)}>
              <InboxIcon size={15} className="tree-icon" />
              <span className="tree-name">未分组</span>
              <span className="tree-count">({row.count})</span>
            </button>
          </div>
        );
      case 'group': {
        const { node } = row;
        const id = node.group.id;
        const classes = ['tree-node', 'tree-group'];
        if (activeGroupId === id) classes.push('tree-marked');
        if (flashId === id) classes.push('tree-flash');
        if (dropKey === row.key) classes.push('tree-drop');
        return (
          <div
            key={row.key}
            className={classes.join(' ')}
            style={{ paddingLeft: 8 + node.depth * 14 }}
            data-group-id={id}
            {...dropHandlers(row.key, id)}
          >
            <button
              type="button"
              className={`tree-arrow-button${row.expanded ? ' tree-arrow-open' : ''}`}
              aria-label={row.expanded ? '收起' : '展开'}
              title={row.expanded ? '收起' : '展开'}
              onClick={() => toggle(id)}
            >
              <ChevronIcon size={13} />
            </button>
            <button type="button" className="tree-node-main" onClick={() => toggle(id)} title={node.group.name}>
              <FolderIcon size={15} className="tree-icon" />
              <span className="tree-name">{node.group.name}</span>
              <span className="tree-count">({node.totalCount})</span>
            </button>
            <MenuButton label="更多操作" className="tree-menu" items={() => groupMenu(node)} />
          </div>
        );
      }
      case 'entry': {
        const { page } = row;
        const active = activeSlug !== undefined && page.slug === activeSlug;
        const open = () => navigate(`/entry/${encodeURIComponent(page.slug)}`);
        return (
          <div
            key={row.key}
            className={`tree-entry${active ? ' tree-entry-active' : ''}`}
            style={{ paddingLeft: 14 * row.level + 28 }}
            role="link"
            tabIndex={0}
            aria-current={active ? 'page' : undefined}
            title={page.title}
            data-page-id={page.id}
            draggable={row.draggable}
            onDragStart={
              row.draggable
                ? (e) => {
                    writePageDrag(e.dataTransfer, page.id);
                    e.currentTarget.classList.add('tree-entry-dragging');
                  }
                : undefined
            }
            onDragEnd={(e) => e.currentTarget.classList.remove('tree-entry-dragging')}
            onClick={open}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                open();
              }
            }}
          >
            <DocIcon size={14} className="tree-icon" />
            <span className="tree-title">{page.title || '未命名'}</span>
            <MenuButton label="更多操作" className="tree-menu" items={() => entryMenu(page)} />
          </div>
        );
      }
    }
  };

  // ---- dialogs ----

  const closeDialog = () => setDialog(null);
  const onGroupSaved = (result: GroupSaved) => {
    setDialog(null);
    expand(result.expand);
    flash(result.groupId);
    void reloadAfterAction();
  };

  const loaded = tree !== null;
  const trashCount = manifest?.trashCount ?? 0;
  const passing = needle ? matched.length : tree ? entryCount(tree) : 0;

  return (
    <aside className="sidebar sidebar-panel" aria-label="侧边栏">
      <div className="sidebar-top">
        <Link to="/" className="sidebar-brand" aria-label="Brimvale 首页">
          <Logo size={30} />
          <span className="sidebar-brand-text">
            <span className="sidebar-brand-name">Brimvale</span>
            <span className="sidebar-brand-sub">档案柜</span>
          </span>
        </Link>

        <div className="sidebar-actions">
          <button type="button" className="button button-primary sidebar-create" onClick={onCreate}>
            <PlusIcon size={16} />
            新建档案
          </button>
          <button type="button" className="button sidebar-lint" onClick={() => onHealthReport?.()}>
            <PulseIcon size={15} />
            知识库体检 (Lint)
          </button>
        </div>

        <div className="sidebar-filter">
          <SearchIcon size={15} className="sidebar-filter-icon" />
          <input
            className="sidebar-filter-input"
            type="text"
            placeholder="过滤档案…"
            aria-label="过滤档案"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && filter) {
                e.preventDefault();
                setFilter('');
              }
            }}
          />
          {filter && (
            <button type="button" className="sidebar-filter-clear" aria-label="清除过滤" title="清除过滤" onClick={() => setFilter('')}>
              <CloseIcon size={13} />
            </button>
          )}
        </div>

        <nav className="sidebar-nav" aria-label="导航">
          <NavLink to="/" end className="sidebar-nav-item">
            <HomeIcon size={16} />
            <span>所有档案</span>
          </NavLink>
          <NavLink to="/recycle-bin" className="sidebar-nav-item">
            <TrashIcon size={16} />
            <span>回收箱</span>
            {trashCount > 0 && <span className="sidebar-badge">{trashCount}</span>}
          </NavLink>
          <span className="sidebar-nav-item sidebar-nav-disabled" aria-disabled="true">
            <TagIcon size={16} />
            <span>标签</span>
            <span className="sidebar-soon">敬请期待</span>
          </span>
        </nav>

        <div className="sidebar-section-head">
          <span className="sidebar-section-title">
            档案
            {loaded && <span className="sidebar-section-count">{passing}</span>}
          </span>
          <button
            type="button"
            className="sidebar-icon-button"
            title="新建分组"
            aria-label="新建分组"
            onClick={() => setDialog({ kind: 'group', mode: 'create', parentId: null })}
          >
            <FolderPlusIcon size={16} />
          </button>
        </div>
      </div>

      <div className="sidebar-tree" ref={scrollRef} data-testid="sidebar-tree" onKeyDown={moveFocusInTree}>
        {!loaded ? (
          <Loading label="加载档案" compact />
        ) : (
          <VirtualRows rows={rows} heightOf={heightOf} scrollRef={scrollRef} render={renderRow} />
        )}
      </div>

      <AccountFooter />

      {dialog?.kind === 'group' && (
        <GroupDialog
          mode={dialog.mode}
          groups={groups}
          group={dialog.group}
          parentId={dialog.parentId}
          onClose={closeDialog}
          onSaved={onGroupSaved}
        />
      )}
      {dialog?.kind === 'group-delete' && (
        <GroupDeleteDialog
          group={dialog.group}
          entryCount={dialog.entryCount}
          childCount={dialog.childCount}
          onClose={closeDialog}
          onDeleted={() => {
            setDialog(null);
            void reloadAfterAction();
          }}
        />
      )}
      {dialog?.kind === 'delete' && (
        <DeleteConfirmDialog
          page={dialog.page}
          onClose={closeDialog}
          onDeleted={() => {
            setDialog(null);
            void reloadAfterAction();
          }}
        />
      )}
    </aside>
  );
}
