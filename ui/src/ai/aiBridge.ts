// Typed calls of the engine's AI commands. The API key only ever travels from
// the key field to the engine; nothing here keeps or reads it back.
import { invoke, isApiException, onEvent } from '../bridge';
import type { Document } from '../bridge/entry';
import { isStage, type AiStage } from './progress/stages';

export const ingestNewEntry = (title: string, body: Document) => invoke<string>('ingestNewEntry', { title, body });

export const ingestUrl = (url: string) => invoke<string>('ingestUrl', { url });

export interface IngestProgressHandlers {
  stage: (stage: AiStage) => void;
  steps: (steps: AiStage[]) => void;
}

/** Follows the stage reports of ingestNewEntry; returns the unsubscribe. */
export function onIngestProgress(handlers: IngestProgressHandlers): () => void {
  return onEvent<{ operation?: string; stage?: unknown; steps?: unknown }>('progress', (detail) => {
    if (!detail || detail.operation !== 'ingestNewEntry') return;
    if (isStage(detail.stage)) handlers.stage(detail.stage);
    if (Array.isArray(detail.steps)) handlers.steps(detail.steps.filter(isStage));
  });
}

export interface LintFindingPage {
  pageId: string;
  slug: string;
  title: string;
}

export interface LintReport {
  generatedAt: string;
  totalPages: number;
  totalRelations: number;
  totalUnresolved: number;
  totalPending: number;
  issues: {
    orphans: (LintFindingPage & { updatedAt: string; daysSinceUpdate: number })[];
    dangling: {
      sourceId: string;
      sourceSlug: string;
      sourceTitle: string;
      missingTargetId: string;
      missingTargetSlug: string;
      relationType: string;
      confidence: number;
    }[];
    stale: (LintFindingPage & { updatedAt: string; inboundCount: number; daysSinceUpdate: number })[];
    duplicates: { similarity: number; pages: LintFindingPage[] }[];
  };
  healthScore: number;
}

export const runLint = () => invoke<LintReport>('runLint');

export interface CatalogModel {
  slug: string;
  name: string;
}

export interface CatalogProvider {
  slug: string;
  name: string;
  models: CatalogModel[];
}

export interface Catalog {
  providers: CatalogProvider[];
}

export const llmCatalog = () => invoke<Catalog>('llmCatalog');

export interface LlmUsage {
  quota: number;
  used: number;
  remaining?: number;
  currentMonth?: string;
}

export const llmUsage = () => invoke<LlmUsage>('llmUsage');

export interface ConnectionResult {
  ok: boolean;
  message: string;
}

export const testLlmConnection = (apiKey: string | undefined, provider: string | undefined) => {
  const args: Record<string, unknown> = {};
  if (apiKey) args.apiKey = apiKey;
  if (provider) args.provider = provider;
  return invoke<ConnectionResult>('testLlmConnection', args);
};

/** What to show for a failed call: the service's detail, else the message, else the fallback. */
export function failureText(err: unknown, fallback: string): string {
  if (isApiException(err) && err.detail) return err.detail;
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err === 'object' && 'message' in err) {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return fallback;
}
