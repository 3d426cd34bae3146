// Page types: the thirteen keys in their listing order, their labels and the
// colour family of each pill.

export const PAGE_TYPES = [
  'concept',
  'entity',
  'comparison',
  'overview',
  'tutorial',
  'case-study',
  'analysis',
  'regulation',
  'news',
  'methodology',
  'opinion',
  'note',
  'quote',
] as const;

export type PageType = (typeof PAGE_TYPES)[number];

export const TYPE_LABELS: Record<PageType, string> = {
  concept: '概念',
  entity: '实体',
  comparison: '对比',
  overview: '综述',
  tutorial: '教程',
  'case-study': '案例',
  analysis: '分析',
  regulation: '法规',
  news: '新闻',
  methodology: '方法',
  opinion: '观点',
  note: '笔记',
  quote: '语录',
};

type Family = 'amber' | 'green' | 'blue' | 'red' | 'sand' | 'grey';

const FAMILY: Record<PageType, Family> = {
  concept: 'amber',
  analysis: 'amber',
  tutorial: 'green',
  overview: 'green',
  news: 'green',
  'case-study': 'blue',
  comparison: 'blue',
  regulation: 'red',
  opinion: 'red',
  quote: 'sand',
  entity: 'grey',
  methodology: 'grey',
  note: 'grey',
};

export function isPageType(key: unknown): key is PageType {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(TYPE_LABELS, key);
}

/** The entry's types as shown: its own list, or a single "note" when it has none. */
export function effectiveTypes(types: unknown): string[] {
  return Array.isArray(types) && types.length > 0 ? (types as string[]) : ['note'];
}

/** Label and pill classes of a type; the first type of an entry gets the strong style. */
export function typeDisplay(key: string, primary: boolean): { label: string; className: string } {
  const known = isPageType(key);
  const family = known ? FAMILY[key] : 'grey';
  return {
    label: known ? TYPE_LABELS[key] : key,
    className: `type-pill type-pill-${family} ${primary ? 'type-pill-primary' : 'type-pill-secondary'}`,
  };
}
