// Typed calls used by the entry detail view and the editor: saving entries,
// the engine's document conversions and the media store. The page never
// converts documents by hand.
import type { CommandName } from './commands';
import { invoke, inHost, localFileUrl, onEvent } from './index';
import type { Page } from './library';

export interface Document {
  ops: DocumentOp[];
}

export interface DocumentOp {
  insert: string | { image?: string; video?: string };
  attributes?: Record<string, unknown>;
}

export const EMPTY_DOCUMENT: Document = { ops: [{ insert: '\n' }] };

export const documentToHtml = (document: Document | null | undefined) =>
  invoke<string>('documentToHtml', { document: document ?? null });

export const htmlToDocument = (html: string) => invoke<Document>('htmlToDocument', { html });

/** Stores image bytes (base64) in the library's media folder; answers "media/<hash>.<ext>". */
export const saveImageBlob = (bytes: string, ext: string) => invoke<string>('saveImageBlob', { bytes, ext });

export interface CreatePageInput {
  title: string;
  html: string;
  tags: string[];
  groupId?: string | null;
}

export const createPage = (input: CreatePageInput) =>
  invoke<Page>('createPage', {
    title: input.title,
    html: input.html,
    groupId: input.groupId ?? null,
    llmResponse: { title: input.title, pageTypes: ['note'], tags: input.tags, relatedTopics: [] },
  });

/** With `expectedVersion`, the engine refuses (VersionConflict) when the stored entry moved on. */
export const updatePage = (id: string, delta: Document, title: string, tags: string[], expectedVersion?: number) =>
  invoke<Page>('updatePage', expectedVersion === undefined ? { id, delta, title, tags } : { id, delta, title, tags, expectedVersion });

let libraryPrefix: Promise<{ file: string; display: string }> | null = null;

/**
 * Where stored images are shown from: the library folder as a "file://"
 * address and as the host's local-file address. Looked up once per session
 * so images resolve synchronously while the editor draws.
 */
export function loadMediaPrefix(): Promise<{ file: string; display: string }> {
  libraryPrefix ??= (async () => {
    const path = await invoke<string>('getLibraryPath');
    const file = `file://${path}/`;
    // The host encodes like encodeURIComponent, so "/" is "%2F" after the folder.
    const display = inHost() ? `${await localFileUrl(path)}%2F` : file;
    return { file, display };
  })();
  libraryPrefix.catch(() => {
    libraryPrefix = null;
  });
  return libraryPrefix;
}

/** Forgets the library location (after sign-out or relocation). */
export function resetMediaPrefix(): void {
  libraryPrefix = null;
}

// ---- relations and merges ----

export interface OutgoingRow {
  relationId: string;
  targetId: string;
  targetSlug: string;
  targetTitle: string;
  relationType: string;
  confidence: number;
  reason?: string;
  status?: string;
}

export interface IncomingRow {
  relationId: string;
  sourceId: string;
  sourceSlug: string;
  sourceTitle: string;
  relationType: string;
  confidence: number;
  reason?: string;
  status?: string;
}

/** A merge link; in `mergedInto` the "source" fields name the entry it went into. */
export interface MergeLink {
  relationId: string;
  sourceId: string;
  sourceSlug: string;
  sourceTitle: string;
  mergedAt?: string;
  reason?: string;
}

export interface UnresolvedRelation {
  relationId: string;
  attemptedSlug: string;
  attemptedTitle?: string;
  source: string;
  relationType: string;
  confidence: number;
  reason?: string;
  capturedAt?: string;
}

export interface RelatedForPage {
  outgoing: OutgoingRow[];
  incoming: IncomingRow[];
  mergedFrom: MergeLink[];
  mergedInto: MergeLink[];
  unresolved: UnresolvedRelation[];
}

const relationCommand = <T>(name: CommandName, args: Record<string, unknown>) => invoke<T>(name, args);

export const getRelatedForPage = (slug: string) => relationCommand<RelatedForPage>('getRelatedForPage', { slug });

export const resolveUnresolvedRelation = (sourceId: string, unresolvedRelationId: string, targetId: string) =>
  relationCommand<{ affectedIds: string[] }>('resolveUnresolvedRelation', { sourceId, unresolvedRelationId, targetId });

export const discardUnresolvedRelation = (sourceId: string, unresolvedRelationId: string) =>
  relationCommand<{ affectedIds: string[] }>('discardUnresolvedRelation', { sourceId, unresolvedRelationId });

export const mergePageInto = (sourcePageId: string, targetPageId: string, reason?: string) =>
  relationCommand<{ source: Page; target: Page; relationId: string }>(
    'mergePageInto',
    reason === undefined ? { sourcePageId, targetPageId } : { sourcePageId, targetPageId, reason },
  );

export const splitPageFromMerge = (relationId: string) =>
  relationCommand<{ source: Page; main: Page }>('splitPageFromMerge', { relationId });

export type MergeStage = 'preparing' | 'merging' | 'archiving';

/** Stage reports of merges; the page runs one merge at a time. */
export const onMergeStage = (handler: (stage: MergeStage) => void) =>
  onEvent<{ operation?: string; stage?: string }>('progress', (detail) => {
    if (detail?.operation === 'mergePageInto' && detail.stage) handler(detail.stage as MergeStage);
  });

export const readTrashPageBySlug = (slug: string) => invoke<Page | null>('readTrashPageBySlug', { slug });

export interface RefreshContext {
  prevSlug?: string;
  prevPageTypes?: string[];
  prevTags?: string[];
}

/** The model's second look at an edited entry's types and tags; run in the background. */
export const refreshEntryMetadata = (id: string, context: RefreshContext) =>
  invoke<Page>('refreshEntryMetadata', { id, label: 'wiki_edit', ...context });

/** Recalls relations for an entry that has merge history but no relations. */
export const ensureRelationsForOrphan = (id: string) =>
  // The name joins the command list with the model-side command.
  invoke<{ ran: boolean; added: number }>('ensureRelationsForOrphan' as CommandName, { id });
