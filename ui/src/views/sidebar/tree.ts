// The sidebar's tree as data: entries attached to the engine's group forest,
// the filter, and the flat list of visible rows the list draws.
import type { Group, GroupTree, GroupTreeNode, TreeEntry } from '../../bridge/library';

export const UNGROUPED = '__ungrouped__';
export const MAX_GROUP_DEPTH = 5;

export interface TreeNode {
  group: Group;
  depth: number;
  children: TreeNode[];
  /** Entries directly in this group, newest first. */
  pages: TreeEntry[];
  directCount: number;
  totalCount: number;
}

const byUpdatedDesc = (a: TreeEntry, b: TreeEntry) => {
  const x = a.updatedAt ?? '';
  const y = b.updatedAt ?? '';
  return x < y ? 1 : x > y ? -1 : 0;
};

/** The tree as the views draw it. */
export interface DrawnTree {
  roots: TreeNode[];
  ungrouped: TreeEntry[];
  /** Entries in no group, `ungrouped` cut or not. */
  ungroupedCount: number;
  /** Only the first screen: lists may lack entries their counts include. */
  partial: boolean;
}

// The sidebar and home draw from the same answer (the shared read cache hands
// both the same object): each is worked out once per answer, which counts
// with a hundred thousand entries. Nothing here is changed after it is made.
const treeOfAnswer = new WeakMap<object, DrawnTree>();
const pagesOfRoots = new WeakMap<TreeNode[], { ungrouped: TreeEntry[]; pages: TreeEntry[] }>();

/** The engine's tree made safe to draw (missing lists become empty). */
export function treeFromEngine(answer: Partial<GroupTree> | null | undefined): DrawnTree {
  if (!answer || typeof answer !== 'object') return buildTree(answer);
  let tree = treeOfAnswer.get(answer);
  if (!tree) treeOfAnswer.set(answer, (tree = buildTree(answer)));
  return tree;
}

/** How many live entries the tree counts, whether its lists are whole or not. */
export function entryCount(tree: DrawnTree): number {
  return tree.roots.reduce((n, root) => n + root.totalCount, tree.ungroupedCount);
}

function buildTree(answer: Partial<GroupTree> | null | undefined): DrawnTree {
  const fix = (node: GroupTreeNode): TreeNode => {
    const children = Array.isArray(node.children) ? node.children.map(fix) : [];
    const pages = Array.isArray(node.pages) ? node.pages : [];
    return {
      group: node.group,
      depth: typeof node.depth === 'number' ? node.depth : 0,
      children,
      pages,
      directCount: typeof node.directCount === 'number' ? node.directCount : pages.length,
      totalCount:
        typeof node.totalCount === 'number'
          ? node.totalCount
          : pages.length + children.reduce((n, c) => n + c.totalCount, 0),
    };
  };
  const ungrouped = Array.isArray(answer?.ungrouped) ? answer.ungrouped : [];
  const ungroupedCount = answer?.ungroupedCount;
  return {
    roots: Array.isArray(answer?.forest) ? answer.forest.map(fix) : [],
    ungrouped,
    ungroupedCount:
      typeof ungroupedCount === 'number' && ungroupedCount >= ungrouped.length ? ungroupedCount : ungrouped.length,
    partial: answer?.partial === true,
  };
}

/** Every entry of the tree, newest first. */
export function pagesOfTree(roots: TreeNode[], ungrouped: TreeEntry[]): TreeEntry[] {
  const known = pagesOfRoots.get(roots);
  if (known && known.ungrouped === ungrouped) return known.pages;
  const out = [...ungrouped];
  // One push per entry: spreading a group of 100k entries into one call can overflow the stack.
  walkTree(roots, (n) => {
    for (const page of n.pages) out.push(page);
  });
  out.sort(byUpdatedDesc);
  pagesOfRoots.set(roots, { ungrouped, pages: out });
  return out;
}

/** Trimmed, lower-cased filter text; "" means no filter. */
export function normalizeFilter(text: string): string {
  return text.trim().toLowerCase();
}

export function entryPasses(page: TreeEntry, needle: string): boolean {
  if (!needle) return true;
  if ((page.title ?? '').toLowerCase().includes(needle)) return true;
  return (page.tags ?? []).some((t) => typeof t === 'string' && t.toLowerCase().includes(needle));
}

export function groupPasses(group: Group, needle: string): boolean {
  return !needle || (group.name ?? '').toLowerCase().includes(needle);
}

/**
 * Entries and groups that pass the filter. The lower-cased texts are built
 * once per list, so typing does not lower-case ten thousand titles per key.
 */
export function makeMatcher(pages: TreeEntry[]) {
  // Built at the first filter, not with every listing.
  let keys: string[] | null = null;
  return (needle: string): TreeEntry[] => {
    if (!needle) return pages;
    keys ??= pages.map((p) =>
      [(p.title ?? '').toLowerCase(), ...(p.tags ?? []).map((t) => String(t).toLowerCase())].join('\u0000'),
    );
    const out: TreeEntry[] = [];
    // NUL never occurs in a filter, so no match spans a title and a tag.
    for (let i = 0; i < pages.length; i++) if (keys[i].includes(needle)) out.push(pages[i]);
    return out;
  };
}

/** Every node depth first, siblings in the forest's order. */
export function walkTree(roots: TreeNode[], visit: (node: TreeNode) => void) {
  const go = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      visit(n);
      go(n.children);
    }
  };
  go(roots);
}

/** Depth of a group in the stored list: -1 when absent, else parent steps to a root (at most 11). */
export function groupDepth(groups: Group[], id: string | null | undefined): number {
  if (!id) return -1;
  const byId = new Map(groups.map((g) => [g.id, g]));
  let current = byId.get(id);
  if (!current) return -1;
  let depth = 0;
  for (let steps = 0; steps < 11 && current.parentId; steps++) {
    const parent = byId.get(current.parentId);
    if (!parent) break;
    depth++;
    current = parent;
  }
  return depth;
}

export type Row =
  | { kind: 'ungrouped'; key: string; count: number; expanded: boolean }
  | { kind: 'group'; key: string; node: TreeNode; expanded: boolean }
  | { kind: 'entry'; key: string; page: TreeEntry; level: number; draggable: boolean }
  | { kind: 'note'; key: string; text: string }
  /** Entries the first screen left out, until the whole tree is there. */
  | { kind: 'more'; key: string; level: number }
  | { kind: 'section'; key: string; title: string; count: number }
  | { kind: 'chip'; key: string; group: Group };

/**
 * The rows shown without a filter, given the expanded set. `ungroupedCount`
 * counts the entries in no group when `ungrouped` holds only the first ones.
 */
export function treeRows(
  roots: TreeNode[],
  ungrouped: TreeEntry[],
  expanded: ReadonlySet<string>,
  ungroupedCount = ungrouped.length,
): Row[] {
  if (roots.length === 0 && ungroupedCount === 0) return [{ kind: 'note', key: 'empty', text: '还没有档案' }];
  const rows: Row[] = [];
  if (ungroupedCount > 0) {
    const open = expanded.has(UNGROUPED);
    rows.push({ kind: 'ungrouped', key: UNGROUPED, count: ungroupedCount, expanded: open });
    if (open) {
      for (const page of ungrouped) rows.push({ kind: 'entry', key: `e:${page.id}`, page, level: 1, draggable: true });
      if (ungroupedCount > ungrouped.length) rows.push({ kind: 'more', key: `m:${UNGROUPED}`, level: 1 });
    }
  }
  const visit = (node: TreeNode, level: number) => {
    const open = expanded.has(node.group.id);
    rows.push({ kind: 'group', key: `g:${node.group.id}`, node, expanded: open });
    if (!open) return;
    for (const child of node.children) visit(child, level + 1);
    for (const page of node.pages)
      rows.push({ kind: 'entry', key: `e:${page.id}`, page, level: level + 1, draggable: true });
    if (node.directCount > node.pages.length) rows.push({ kind: 'more', key: `m:${node.group.id}`, level: level + 1 });
  };
  for (const root of roots) visit(root, 0);
  return rows;
}

/** Groups in tree order (depth first, siblings by order) with their depth. */
export function groupsInTreeOrder(roots: TreeNode[]): { group: Group; depth: number }[] {
  const out: { group: Group; depth: number }[] = [];
  walkTree(roots, (n) => out.push({ group: n.group, depth: n.depth }));
  return out;
}

/** Ids of a group and of every group above it. */
export function ancestorsOf(groups: Group[], id: string): string[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const out: string[] = [];
  const seen = new Set<string>();
  let current = byId.get(id);
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    out.push(current.id);
    current = current.parentId ? byId.get(current.parentId) : undefined;
  }
  return out;
}

/** The rows shown with a filter: matching groups as chips, then matching entries flat. */
export function filterRows(groups: Group[], matchedPages: TreeEntry[], needle: string): Row[] {
  const matchedGroups = groups.filter((g) => groupPasses(g, needle));
  if (matchedGroups.length === 0 && matchedPages.length === 0)
    return [{ kind: 'note', key: 'nomatch', text: '没有匹配的档案' }];
  const rows: Row[] = [];
  if (matchedGroups.length > 0) {
    rows.push({ kind: 'section', key: 's:groups', title: '分组', count: matchedGroups.length });
    for (const group of matchedGroups) rows.push({ kind: 'chip', key: `c:${group.id}`, group });
  }
  if (matchedPages.length > 0) {
    rows.push({ kind: 'section', key: 's:pages', title: '档案', count: matchedPages.length });
    for (const page of matchedPages)
      rows.push({ kind: 'entry', key: `e:${page.id}`, page, level: 0, draggable: false });
  }
  return rows;
}
