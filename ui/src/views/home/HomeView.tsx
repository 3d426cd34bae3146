import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import { onEvent } from '../../bridge';
import { groupTree, listPages, pageSummaries, type GroupTree, type TreeEntry } from '../../bridge/library';
import { markFirstPaint } from '../../main/firstPaint';
import { BackupReminderBanner } from '../../vault/banner/BackupReminderBanner';
import { EmptyState, Loading } from '../shared/EmptyState';
import { FIRST_SCREEN, heldGroupTree } from '../shared/firstReads';
import { readAgain, readShowingStale } from '../shared/readCache';
import { DocIcon, PlusIcon } from '../shared/icons';
import { PAGE_TYPES, TYPE_LABELS, type PageType } from '../shared/pageTypes';
import { relativeTime } from '../shared/time';
import { TagChips, TypePills } from '../shared/TypePills';
import { entryCount, pagesOfTree, treeFromEngine } from '../sidebar/tree';
import { homeSelection } from './homeFilter';
import './home.css';

function messageOf(err: unknown): string {
  if (err instanceof Error) return (err as Error & { detail?: string }).detail || err.message;
  return String(err);
}

type Card = TreeEntry & { preview: string };

/** The entries as cards when every preview is known, else null (or '' for the unknown with a fallback). */
function cardsFrom(entries: TreeEntry[], known: ReadonlyMap<string, string>, fallback?: string): Card[] | null {
  const cards: Card[] = [];
  for (const entry of entries) {
    const given = (entry as Partial<Card>).preview;
    const preview = typeof given === 'string' ? given : (known.get(entry.id) ?? fallback);
    if (preview === undefined) return null;
    cards.push({ ...entry, preview });
  }
  return cards;
}

/**
 * The cards with their previews. The tree leaves previews out (they are half
 * its bytes) but for its newest entries, the first cards; other cards read
 * theirs. Until they have them, the cards drawn before stay (so a new choice
 * does not flash empty cards), and with none drawn yet there are none to show.
 */
function useCardPreviews(entries: TreeEntry[], known: ReadonlyMap<string, string>): Card[] | null {
  const fromKnown = useMemo(() => cardsFrom(entries, known), [entries, known]);
  const [read, setRead] = useState<{ entries: TreeEntry[]; cards: Card[] } | null>(null);
  useEffect(() => {
    if (fromKnown) return;
    let current = true;
    const previews = new Map(known);
    const unknown = entries.filter((entry) => !previews.has(entry.id)).map((entry) => entry.id);
    pageSummaries(unknown).then(
      (full) => {
        for (const page of full) previews.set(page.id, page.preview ?? '');
        if (current) setRead({ entries, cards: cardsFrom(entries, previews, '')! });
      },
      (err) => {
        console.error('[HomeView] pageSummaries failed:', err);
        if (current) setRead({ entries, cards: cardsFrom(entries, previews, '')! });
      },
    );
    return () => {
      current = false;
    };
  }, [entries, known, fromKnown]);
  const shown = fromKnown ?? (read?.entries === entries ? read.cards : null);
  const last = useRef<Card[] | null>(null);
  if (shown) last.current = shown;
  return shown ?? (last.current?.length ? last.current : null);
}

const NO_PREVIEWS: ReadonlyMap<string, string> = new Map();

/**
 * The live entries, newest first, and how many there are. From the first
 * screen of the tree only the newest ones are known (`partial`): enough for
 * the first cards, not for a type's.
 */
interface Listing {
  pages: TreeEntry[];
  total: number;
  partial: boolean;
}

const wholeListing = (pages: TreeEntry[]): Listing => ({ pages, total: pages.length, partial: false });

// Worked out once per answer: the sidebar's reads hand the same answer over
// more than once, and a new listing would draw the cards again.
const listingOfAnswer = new WeakMap<GroupTree, { listing: Listing; previews: ReadonlyMap<string, string> }>();

function workOut(answer: GroupTree | null) {
  const tree = treeFromEngine(answer);
  const full = Array.isArray(answer?.recent) ? answer.recent : [];
  return {
    listing: tree.partial
      ? { pages: full, total: entryCount(tree), partial: true }
      : wholeListing(pagesOfTree(tree.roots, tree.ungrouped)),
    previews: new Map(full.map((page) => [page.id, page.preview ?? ''])),
  };
}

function listingOf(answer: GroupTree | null) {
  if (!answer || typeof answer !== 'object') return workOut(answer);
  let known = listingOfAnswer.get(answer);
  if (!known) listingOfAnswer.set(answer, (known = workOut(answer)));
  return known;
}

export function HomeView({ onCreate }: { onCreate: () => void }) {
  // What the read cache holds already is drawn in the first render.
  const [held] = useState(() => {
    const answer = heldGroupTree();
    return answer ? listingOf(answer) : null;
  });
  const [listing, setListing] = useState<Listing | null>(held?.listing ?? null);
  const [recent, setRecent] = useState<ReadonlyMap<string, string>>(held?.previews ?? NO_PREVIEWS);
  const [error, setError] = useState<string | null>(null);
  const [chip, setChip] = useState<PageType | null>(null);
  const [params] = useSearchParams();
  const wantsCreate = params.has('create');

  // On appearance the cached list shows at once; a change always reads again.
  const load = useCallback(async (fresh: boolean) => {
    try {
      // The sidebar's tree holds the same live entries: sharing its read saves
      // a second scan of the library. Without a readable tree, list directly.
      const fromTree = (answer: GroupTree) => {
        const { listing: next, previews } = listingOf(answer);
        setRecent(previews);
        setListing(next);
      };
      const fromList = (pages: TreeEntry[]) => setListing(wholeListing(pages));
      try {
        if (fresh) fromTree(await readAgain('groupTree', groupTree));
        else await readShowingStale('groupTree', groupTree, fromTree, FIRST_SCREEN);
      } catch {
        if (fresh) fromList(await readAgain('listPages', listPages));
        else await readShowingStale('listPages', listPages, fromList);
      }
      setError(null);
    } catch (err) {
      console.error('[HomeView] listPages failed:', err);
      setError(messageOf(err));
      setListing((old) => old ?? wholeListing([]));
    }
  }, []);

  useEffect(() => {
    void load(false);
    return onEvent('pages-changed', () => void load(true));
  }, [load]);

  // "/?create" asks for the create-entry dialog at once.
  useEffect(() => {
    if (wantsCreate) onCreate();
  }, [wantsCreate, onCreate]);

  const selection = useMemo(() => homeSelection(listing?.pages ?? [], chip, listing?.total), [listing, chip]);
  const cards = useCardPreviews(selection.cards, recent);

  // A type's cards and count wait for the whole list.
  const known = listing !== null && !(listing.partial && chip !== null);
  const listed = known && (selection.cards.length === 0 || cards !== null);
  useLayoutEffect(() => {
    if (listed) markFirstPaint('home-listed');
  }, [listed]);

  const now = Date.now();

  let body;
  if (!listed) body = <Loading label="加载档案" />;
  else if (listing.total === 0)
    body = (
      <EmptyState
        icon={<DocIcon size={22} />}
        title="档案柜还是空的"
        hint="点左侧「新建」打造第一份档案，把碎片化的知识装进档案柜"
        action={
          <button type="button" className="button button-primary button-small" onClick={onCreate}>
            <PlusIcon size={15} />
            新建档案
          </button>
        }
      />
    );
  else if (selection.cards.length === 0)
    body = chip ? (
      <EmptyState title={`没有「${TYPE_LABELS[chip]}」分类的档案`} hint="切换 chip 筛选，或新建一份该分类的档案" />
    ) : (
      <EmptyState title="没有可显示的档案" hint="已分类档案为 0。新建档案时 LLM 会自动给它归类" />
    );
  else
    body = (
      <ul className="home-grid">
        {(cards ?? []).map((page) => (
          <li key={page.id}>
            <Link className="home-card" to={`/entry/${encodeURIComponent(page.slug)}`} title={page.title}>
              <span className="home-card-title">{page.title || '未命名'}</span>
              <TypePills types={page.pageTypes} />
              {page.preview && <span className="home-card-preview">{page.preview}</span>}
              <span className="home-card-foot">
                <TagChips tags={page.tags} max={2} />
                <span className="home-card-time">{relativeTime(page.updatedAt, now)}</span>
              </span>
            </Link>
          </li>
        ))}
      </ul>
    );

  return (
    <div className="home">
      <BackupReminderBanner />

      <section className="home-welcome">
        <span className="home-badge">
          <span className="home-badge-dot" aria-hidden="true" />
          桌面版 · local-first
        </span>
        <h1 className="home-heading">
          欢迎来到你的
          <br />
          <em>档案柜</em>。
        </h1>
        <p className="home-intro">
          所有档案都在你的设备上，云端只留加密备份。 点左侧「新建」打造第一份档案，把碎片化的知识装进档案柜。
        </p>
      </section>

      <section className="home-recent" aria-labelledby="home-recent-title">
        <div className="home-recent-head">
          <h2 id="home-recent-title">最近档案</h2>
          {known && <span className="home-counter">{selection.counter}</span>}
        </div>

        <div className="home-chips" role="group" aria-label="按分类筛选">
          <button
            type="button"
            className={`home-chip${chip === null ? ' home-chip-on' : ''}`}
            aria-pressed={chip === null}
            onClick={() => setChip(null)}
          >
            全部
          </button>
          {PAGE_TYPES.map((key) => (
            <button
              key={key}
              type="button"
              className={`home-chip${chip === key ? ' home-chip-on' : ''}`}
              aria-pressed={chip === key}
              onClick={() => setChip(key)}
            >
              {TYPE_LABELS[key]}
            </button>
          ))}
        </div>

        {error && (
          <div className="error-box home-error" role="alert">
            {error}
          </div>
        )}
        {body}
      </section>
    </div>
  );
}
