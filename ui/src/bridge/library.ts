// Typed calls of the engine's library commands (entries, recycle bin,
// manifest, groups). The records are the engine's; the page never writes
// library files itself.
import { invoke } from './index';

export type PageTypeKey =
  | 'concept'
  | 'entity'
  | 'comparison'
  | 'overview'
  | 'tutorial'
  | 'case-study'
  | 'analysis'
  | 'regulation'
  | 'news'
  | 'methodology'
  | 'opinion'
  | 'note'
  | 'quote';

/** One item of an entry list (live or recycle bin). */
export interface PageSummary {
  id: string;
  slug: string;
  title: string;
  pageTypes: string[];
  tags: string[];
  preview: string;
  groupId: string | null;
  sourceUrl: string | null;
  createdAt: string | null;
  /** In the recycle bin: the deletion time. */
  updatedAt: string | null;
  version: number;
}

/**
 * A live entry as the group tree carries it: what the sidebar and the home
 * cards draw but the preview, which pageSummaries gives for the cards shown.
 */
export type TreeEntry = Pick<PageSummary, 'id' | 'slug' | 'title' | 'pageTypes' | 'tags' | 'groupId' | 'updatedAt'>;

/** A full entry record as the engine returns it. */
export interface Page {
  schemaVersion: number;
  id: string;
  slug: string;
  title: string;
  pageTypes: string[];
  content: { delta: { ops: unknown[] }; text: string };
  tags: string[];
  groupId: string | null;
  createdAt: string;
  updatedAt: string;
  version: number;
  deletedAt?: string;
  [key: string]: unknown;
}

export interface Manifest {
  schemaVersion: number;
  libraryId: string;
  userId: string;
  createdAt: string;
  updatedAt: string;
  pageCount: number;
  trashCount: number;
  groupCount: number;
  relationCount: number;
  trashOldestAt?: string;
}

export interface Group {
  id: string;
  name: string;
  parentId: string | null;
  order: number;
  createdAt: string;
  updatedAt: string;
}

/** A node of the group tree as the engine builds it, with its entries attached. */
export interface GroupTreeNode {
  group: Group;
  depth: number;
  children: GroupTreeNode[];
  /** Live entries directly in the group, newest first. */
  pages: TreeEntry[];
  directCount: number;
  totalCount: number;
}

/** The engine's group tree: the forest and the live entries in no existing group. */
export interface GroupTree {
  forest: GroupTreeNode[];
  ungrouped: TreeEntry[];
  /** How many live entries are in no existing group, `ungrouped` cut or not. */
  ungroupedCount?: number;
  /** Whether the first screen left entries out (the counts are whole either way). */
  partial?: boolean;
  /** The newest live entries in full (the home view's first cards), as listPages begins. */
  recent?: PageSummary[];
}

/** Detail of the "pages-changed" event. */
export interface PagesChanged {
  reason: string;
  pageId?: string;
}

export const getLibraryPath = () => invoke<string>('getLibraryPath');
export const loadManifest = () => invoke<Manifest>('loadManifest');
export const listPages = () => invoke<PageSummary[]>('listPages');
/** The summaries of these live entries, in the order asked; unknown ids are left out. */
export const pageSummaries = (ids: string[]) => invoke<PageSummary[]>('pageSummaries', { ids });
export const listTrash = () => invoke<PageSummary[]>('listTrash');
export const readPageById = (id: string) => invoke<Page | null>('readPageById', { id });
export const readPageBySlug = (slug: string) => invoke<Page | null>('readPageBySlug', { slug });
export const readTrashPageById = (id: string) => invoke<Page | null>('readTrashPageById', { id });

/** Moves the stored record with this id to the recycle bin. */
export const softDeletePage = (id: string) => invoke<null>('softDeletePage', { id });
/** Restores the record as it sits in the recycle bin. */
export const restorePage = (id: string) => invoke<Page>('restorePage', { id });
export const purgePage = (id: string) => invoke<null>('purgePage', { id });
export const emptyTrash = () => invoke<null>('emptyTrash');
export const cleanupExpiredTrash = (days = 30) => invoke<number>('cleanupExpiredTrash', { days });

// Group commands.

export const listGroups = () => invoke<Group[]>('listGroups');
export const groupTree = () => invoke<GroupTree>('groupTree');
/**
 * The entries a list the first screen of the sidebar shows. The host reads
 * the first view's tree ahead with exactly this number (kFirstScreenEntries).
 */
export const FIRST_SCREEN_ENTRIES = 40;
/**
 * The tree as the sidebar first shows it: the newest entries in no group and
 * of each root group, none of deeper groups; the counts whole.
 */
export const firstScreenTree = () => invoke<GroupTree>('groupTree', { firstScreen: FIRST_SCREEN_ENTRIES });
export const createGroup = (name: string, parentId: string | null) =>
  invoke<Group>('createGroup', parentId ? { name, parentId } : { name });
export const renameGroup = (id: string, name: string) => invoke<Group>('renameGroup', { id, name });
export const moveGroup = (id: string, parentId: string | null, order: number) =>
  invoke<Group>('moveGroup', { id, parentId, order });
export const deleteGroup = (id: string, deletePages: boolean) =>
  invoke<null>('deleteGroup', { id, deletePages });
export const setPageGroup = (pageId: string, groupId: string | null) =>
  invoke<null>('setPageGroup', { pageId, groupId });

// Background model calls around deletion and restore; their failures are only logged.
export const notifyEntryDeleted = (id: string) => invoke<null>('notifyEntryDeleted', { id });
export const refreshEntryMetadata = (id: string, label: 'wiki_edit' | 'wiki_restore') =>
  invoke<Page>('refreshEntryMetadata', { id, label });
