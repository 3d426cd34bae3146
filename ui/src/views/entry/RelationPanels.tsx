import { useState } from 'react';
import { Link } from 'react-router-dom';
import type { MergeLink, UnresolvedRelation } from '../../bridge/entry';
import { DocIcon, WarnIcon } from '../shared/icons';
import { relationLabel, relationTone, slashDate, sourceLabel, type RelationRow } from './relationView';

export function RelationPill({ type }: { type: string }) {
  return <span className={`rel-pill rel-pill-${relationTone(type)}`}>{relationLabel(type)}</span>;
}

/** "关系网": outgoing rows first, then the entries that point here. */
export function RelationNetwork({ rows }: { rows: RelationRow[] }) {
  return (
    <section id="relations-section-anchor" className="entry-section">
      <h2 className="entry-section-title">关系网 · {rows.length} 条</h2>
      <ul className="rel-list">
        {rows.map((row) => (
          <li key={`${row.direction}-${row.relationId}`} className="rel-row">
            <span className={`rel-direction rel-direction-${row.direction}`}>
              {row.direction === 'outgoing' ? '相关 →' : '← 反向链接'}
            </span>
            <RelationPill type={row.relationType} />
            <Link className="rel-title" to={`/entry/${encodeURIComponent(row.otherSlug)}`}>
              {row.otherTitle}
            </Link>
            {row.reason && <span className="rel-reason">↳ {row.reason}</span>}
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface MergePanelProps {
  links: MergeLink[];
  busy: string | null;
  onSplit: (link: MergeLink) => void;
}

export function MergedIntoPanel({ links, busy, onSplit }: MergePanelProps) {
  return (
    <section className="entry-section merge-panel">
      <h2 className="entry-section-title">已合并至 · {links.length} 篇</h2>
      <ul className="rel-list">
        {links.map((link) => (
          <li key={link.relationId} className="rel-row">
            <DocIcon />
            <Link className="rel-title" to={`/entry/${encodeURIComponent(link.sourceSlug)}`}>
              {link.sourceTitle}
            </Link>
            <span className="rel-date">{slashDate(link.mergedAt)} 合并</span>
            <button
              type="button"
              className="button button-small"
              title="取消合并(把这页从合并中拆出来)"
              disabled={busy !== null}
              onClick={() => onSplit(link)}
            >
              {busy === link.relationId ? '处理中…' : '取消合并'}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function MergedFromPanel({ links, busy, onSplit }: MergePanelProps) {
  return (
    <section className="entry-section merge-panel">
      <h2 className="entry-section-title">合并来源 · {links.length} 篇</h2>
      <ul className="rel-list">
        {links.map((link) => (
          <li key={link.relationId} className="rel-row">
            <DocIcon />
            <Link className="rel-title" to={`/entry/${encodeURIComponent(link.sourceSlug)}`}>
              {link.sourceTitle}
            </Link>
            <span className="rel-date">{slashDate(link.mergedAt)} 合并</span>
            <button
              type="button"
              className="button button-small"
              title="拆分(把这段内容还原成独立档案)"
              disabled={busy !== null}
              onClick={() => onSplit(link)}
            >
              {busy === link.relationId ? '拆分中…' : '拆分'}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export interface UnresolvedPanelProps {
  items: UnresolvedRelation[];
  discarding: string | null;
  onPick: (item: UnresolvedRelation) => void;
  onDiscard: (item: UnresolvedRelation) => void;
}

/** "待解析关联": proposals whose target does not exist yet. */
export function UnresolvedPanel({ items, discarding, onPick, onDiscard }: UnresolvedPanelProps) {
  const [open, setOpen] = useState(true);
  return (
    <section className="entry-section unresolved-panel">
      <button type="button" className="unresolved-header" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <WarnIcon />
        <span className="unresolved-count">待解析关联 · {items.length} 条</span>
        <span className="unresolved-note">LLM/wikilink 给出但目标页不存在 — 点击解析或丢弃</span>
      </button>
      {open && (
        <ul className="unresolved-list">
          {items.map((item) => (
            <li key={item.relationId} className="unresolved-item">
              <div className="unresolved-meta">
                <span className="source-pill">{sourceLabel(item.source)}</span>
                <RelationPill type={item.relationType} />
                <span className="unresolved-confidence">{Number(item.confidence ?? 0).toFixed(2)}</span>
                <span className="unresolved-target">目标： {item.attemptedSlug}</span>
              </div>
              {item.reason && <p className="rel-reason">↳ {item.reason}</p>}
              <div className="unresolved-actions">
                <button type="button" className="button button-small" disabled={discarding === item.relationId} onClick={() => onPick(item)}>
                  选择目标
                </button>
                <button type="button" className="button button-small button-danger-outline" disabled={discarding === item.relationId} onClick={() => onDiscard(item)}>
                  丢弃
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
