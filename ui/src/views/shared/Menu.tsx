import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ChevronIcon, MoreIcon } from './icons';
import './shared.css';

export type MenuItem =
  | { separator: true }
  | {
      separator?: false;
      label: ReactNode;
      /** Accessible name when the label is not plain text. */
      name?: string;
      onSelect?: () => void;
      danger?: boolean;
      disabled?: boolean;
      hint?: string;
      /** Radio mark: true "◉", false "○", absent none. */
      checked?: boolean;
      /** Extra left padding in pixels. */
      indent?: number;
      submenu?: MenuItem[];
    };

type Anchor = { left: number; top: number; right: number; bottom: number };

function anchorOf(el: Element): Anchor {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

const focusables = (root: HTMLElement | null) =>
  root ? [...root.querySelectorAll<HTMLElement>(':scope > [role="menuitem"]:not([aria-disabled="true"])')] : [];

function moveFocus(root: HTMLElement | null, step: number) {
  const items = focusables(root);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

function MenuList({
  items,
  anchor,
  side,
  onDone,
  onBack,
  label,
}: {
  items: MenuItem[];
  anchor: Anchor;
  side: 'below' | 'right';
  onDone: () => void;
  onBack?: () => void;
  label: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const [sub, setSub] = useState<{ index: number; anchor: Anchor; viaKey: boolean } | null>(null);

  // Keep the menu inside the window: flip up or left when it would overflow.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    let left = side === 'below' ? anchor.left : anchor.right + 2;
    let top = side === 'below' ? anchor.bottom + 4 : anchor.top - 4;
    if (left + w > vw - 8) left = side === 'below' ? Math.max(8, anchor.right - w) : Math.max(8, anchor.left - w - 2);
    if (top + h > vh - 8) top = Math.max(8, side === 'below' ? anchor.top - h - 4 : vh - h - 8);
    setPos({ left, top });
  }, [anchor, side]);

  useEffect(() => {
    if (side === 'below' || onBack) {
      if (!ref.current?.contains(document.activeElement)) focusables(ref.current)[0]?.focus();
    }
  }, [side, onBack]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.target instanceof Node && !ref.current?.contains(e.target)) return;
    if (!(e.target instanceof HTMLElement) || e.target.parentElement !== ref.current) return;
    if (e.key === 'ArrowDown') moveFocus(ref.current, 1);
    else if (e.key === 'ArrowUp') moveFocus(ref.current, -1);
    else if (e.key === 'ArrowLeft' && onBack) onBack();
    else if (e.key === 'Escape') {
      if (onBack) onBack();
      else onDone();
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      ref={ref}
      className="menu"
      role="menu"
      aria-label={label}
      style={pos ? { left: pos.left, top: pos.top } : { left: -9999, top: -9999 }}
      onKeyDown={onKeyDown}
    >
      {items.map((item, i) => {
        if (item.separator) return <div key={`sep-${i}`} className="menu-separator" role="separator" />;
        const open = sub?.index === i;
        const activate = (el: HTMLElement, viaKey: boolean) => {
          if (item.disabled) return;
          if (item.submenu) {
            setSub(open && !viaKey ? null : { index: i, anchor: anchorOf(el), viaKey });
            return;
          }
          onDone();
          item.onSelect?.();
        };
        return (
          <div
            key={i}
            role="menuitem"
            tabIndex={-1}
            aria-disabled={item.disabled || undefined}
            aria-haspopup={item.submenu ? 'menu' : undefined}
            aria-expanded={item.submenu ? open : undefined}
            aria-label={item.name}
            title={item.hint}
            className={[
              'menu-item',
              item.danger ? 'menu-item-danger' : '',
              item.disabled ? 'menu-item-disabled' : '',
              open ? 'menu-item-open' : '',
            ].join(' ')}
            style={item.indent ? { paddingLeft: item.indent } : undefined}
            onClick={(e) => {
              e.stopPropagation();
              activate(e.currentTarget, false);
            }}
            onMouseEnter={(e) => {
              if (item.submenu && !item.disabled) setSub({ index: i, anchor: anchorOf(e.currentTarget), viaKey: false });
              else if (sub && !sub.viaKey) setSub(null);
            }}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === 'Enter' || e.key === ' ' || (e.key === 'ArrowRight' && item.submenu)) {
                e.preventDefault();
                e.stopPropagation();
                activate(e.currentTarget, true);
              }
            }}
          >
            {item.checked !== undefined && (
              <span className="menu-radio" aria-hidden="true">
                {item.checked ? '◉' : '○'}
              </span>
            )}
            <span className="menu-item-label">{item.label}</span>
            {item.hint && item.disabled && <span className="menu-item-hint">{item.hint}</span>}
            {item.submenu && <ChevronIcon size={14} className="menu-item-arrow" />}
            {open && item.submenu && (
              <MenuList
                items={item.submenu}
                anchor={sub.anchor}
                side="right"
                onDone={onDone}
                label={typeof item.label === 'string' ? item.label : (item.name ?? '')}
                onBack={
                  sub.viaKey
                    ? () => {
                        setSub(null);
                        focusables(ref.current)[i - items.slice(0, i).filter((x) => x.separator).length]?.focus();
                      }
                    : undefined
                }
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

/** A small button that opens a menu of actions (and sub-menus) below it. */
export function MenuButton({
  label,
  items,
  className,
  icon,
  onOpenChange,
}: {
  label: string;
  items: MenuItem[] | (() => MenuItem[]);
  className?: string;
  icon?: ReactNode;
  onOpenChange?: (open: boolean) => void;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<{ anchor: Anchor; items: MenuItem[] } | null>(null);
  const layer = useRef<HTMLDivElement | null>(null);

  const close = useCallback((refocus: boolean) => {
    setOpen(null);
    onOpenChange?.(false);
    if (refocus) button.current?.focus();
  }, [onOpenChange]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (layer.current?.contains(t) || button.current?.contains(t)) return;
      close(false);
    };
    const onScroll = (e: Event) => {
      if (layer.current?.contains(e.target as Node)) return;
      close(false);
    };
    const onResize = () => close(false);
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
  }, [open, close]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className={className ? `menu-button ${className}` : 'menu-button'}
        aria-label={label}
        title={label}
        aria-haspopup="menu"
        aria-expanded={!!open}
        onClick={(e) => {
          e.stopPropagation();
          if (open) close(false);
          else {
            setOpen({ anchor: anchorOf(e.currentTarget), items: typeof items === 'function' ? items() : items });
            onOpenChange?.(true);
          }
        }}
        onKeyDown={(e) => e.stopPropagation()}
        draggable={false}
      >
        {icon ?? <MoreIcon size={16} />}
      </button>
      {open &&
        createPortal(
          <div ref={layer} className="menu-layer">
            <MenuList items={open.items} anchor={open.anchor} side="below" onDone={() => close(true)} label={label} />
          </div>,
          document.body,
        )}
    </>
  );
}
