import { useEffect, useRef, useState } from 'react';

/** An image over a dark backdrop: click toggles fit and natural size; Escape or the backdrop closes. */
export function ImageLightbox({ src, onClose }: { src: string; onClose: () => void }) {
  const [natural, setNatural] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    ref.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      opener?.focus?.();
    };
  }, [onClose]);

  return (
    <div
      ref={ref}
      className={`lightbox ${natural ? 'lightbox-natural' : ''}`}
      role="dialog"
      aria-modal="true"
      aria-label="查看图片"
      tabIndex={-1}
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <img src={src} alt="" onClick={() => setNatural((on) => !on)} />
    </div>
  );
}
