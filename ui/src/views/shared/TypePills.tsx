import { effectiveTypes, typeDisplay } from './pageTypes';

/** An entry's types as pills: the first strong, the others pale. */
export function TypePills({ types, size = 'sm' }: { types: unknown; size?: 'sm' | 'md' }) {
  return (
    <span className={`type-pills type-pills-${size}`}>
      {effectiveTypes(types).map((key, i) => {
        const { label, className } = typeDisplay(key, i === 0);
        return (
          <span key={`${key}-${i}`} className={className}>
            {label}
          </span>
        );
      })}
    </span>
  );
}

/** Tags as "#tag" chips, at most `max` of them. */
export function TagChips({ tags, max }: { tags: unknown; max?: number }) {
  const list = Array.isArray(tags) ? (tags as unknown[]).filter((t): t is string => typeof t === 'string') : [];
  const shown = max === undefined ? list : list.slice(0, max);
  if (shown.length === 0) return null;
  return (
    <span className="tag-chips">
      {shown.map((tag, i) => (
        <span key={`${tag}-${i}`} className="tag-chip">
          #{tag}
        </span>
      ))}
    </span>
  );
}
