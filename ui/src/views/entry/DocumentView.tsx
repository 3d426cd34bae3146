import { useEffect, useState } from 'react';
import { documentToHtml, type Document } from '../../bridge/entry';
import { ImageLightbox } from './ImageLightbox';
import './entry.css';

/**
 * A document rendered read-only. The HTML comes from the engine's conversion,
 * which escapes text and drops unsafe links, so the page never builds it.
 */
export function DocumentView({ document, className }: { document: Document | null | undefined; className?: string }) {
  const [html, setHtml] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [zoomed, setZoomed] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    setFailed(false);
    documentToHtml(document)
      .then((text) => alive && setHtml(text))
      .catch(() => {
        if (!alive) return;
        setHtml('');
        setFailed(true);
      });
    return () => {
      alive = false;
    };
  }, [document]);

  if (html === null) return <div className={`doc-view ${className ?? ''}`} aria-busy="true" />;
  if (failed) return <p className="doc-empty">内容无法显示</p>;
  if (html.trim() === '') return <p className="doc-empty">（该档案暂无内容）</p>;
  return (
    <>
      <div
        className={`doc-view ${className ?? ''}`}
        onClick={(event) => {
          const target = event.target;
          if (target instanceof HTMLImageElement && target.src) setZoomed(target.src);
        }}
        dangerouslySetInnerHTML={{ __html: html }}
      />
      {zoomed && <ImageLightbox src={zoomed} onClose={() => setZoomed(null)} />}
    </>
  );
}
