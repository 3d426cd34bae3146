import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type Quill from 'quill';
import 'quill/dist/quill.snow.css';
import { loadMediaPrefix, saveImageBlob, type Document } from '../../bridge/entry';
import { checkImageFile, fileToBase64, firstImageFile, IMAGE_PICKER_ACCEPT } from './imageFile';
import { aspectRatio, resizedSize, type ResizeStart } from './imageResize';
import { setMediaPrefix } from './mediaUrl';
import { registerQuillFormats, TOOLBAR } from './quillSetup';
import './editor.css';

export interface RichTextEditorProps {
  value: Document;
  /** Called with the whole document after each change the user made. */
  onChange: (document: Document) => void;
  placeholder?: string;
  className?: string;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const HANDLES = ['nw', 'ne', 'sw', 'se'] as const;

function messageOf(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err) {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

function isImageAt(quill: Quill, index: number): boolean {
  if (index < 0 || index >= quill.getLength()) return false;
  const op = quill.getContents(index, 1).ops[0];
  return !!op && typeof op.insert === 'object' && op.insert !== null && 'image' in op.insert;
}

function imageElementAt(quill: Quill, QuillClass: typeof Quill, index: number): HTMLImageElement | null {
  for (const img of Array.from(quill.root.querySelectorAll('img'))) {
    const blot = QuillClass.find(img);
    if (blot && typeof blot === 'object' && quill.getIndex(blot as never) === index) return img;
  }
  return null;
}

function intersect(a: DOMRect | Box, b: DOMRect | Box): Box {
  const left = Math.max(a.left, b.left);
  const top = Math.max(a.top, b.top);
  const right = Math.min(a.left + a.width, b.left + b.width);
  const bottom = Math.min(a.top + a.height, b.top + b.height);
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}

/** Quill with the program's own image insertion, resize handles and full-window mode. */
export function RichTextEditor({ value, onChange, placeholder, className }: RichTextEditorProps) {
  const wrapRef = useRef<HTMLDivElement>(null);
  const hostRef = useRef<HTMLDivElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const quillRef = useRef<Quill | null>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const valueRef = useRef(value);
  valueRef.current = value;
  const emittedRef = useRef<Document | null>(null);
  const insertingRef = useRef(false);
  const selectedRef = useRef<number | null>(null);

  const [ready, setReady] = useState(false);
  const [inserting, setInserting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [composing, setComposing] = useState(false);
  const [selected, setSelectedState] = useState<number | null>(null);
  const [box, setBox] = useState<Box | null>(null);

  const setSelected = useCallback((index: number | null) => {
    selectedRef.current = index;
    setSelectedState(index);
  }, []);

  const insertImage = useCallback(async (file: File, at: number | null, fallback: string) => {
    if (insertingRef.current) return;
    insertingRef.current = true;
    setInserting(true);
    setError(null);
    try {
      const ext = checkImageFile(file);
      const reference = await saveImageBlob(await fileToBase64(file), ext);
      const quill = quillRef.current;
      if (!quill) return;
      quill.focus();
      const index = at ?? quill.getSelection(true)?.index ?? Math.max(0, quill.getLength() - 1);
      quill.insertEmbed(index, 'image', reference, 'user');
      quill.insertText(index + 1, '\n', 'user');
      quill.setSelection(index + 2, 0, 'user');
    } catch (err) {
      setError(messageOf(err) || fallback);
    } finally {
      insertingRef.current = false;
      setInserting(false);
    }
  }, []);
  const insertImageRef = useRef(insertImage);
  insertImageRef.current = insertImage;

  // Quill lives outside React's tree: made once, torn down with the view.
  useEffect(() => {
    const host = hostRef.current;
    const wrap = wrapRef.current;
    if (!host || !wrap) return;
    let alive = true;
    const QuillClass = registerQuillFormats();
    const area = document.createElement('div');
    host.appendChild(area);
    const quill = new QuillClass(area, {
      theme: 'snow',
      placeholder,
      modules: {
        toolbar: {
          container: TOOLBAR,
          handlers: {
            image: () => {
              if (insertingRef.current) return;
              try {
                fileRef.current?.click();
              } catch {
                setError('打开文件选择器失败');
              }
            },
          },
        },
        uploader: {
          mimetypes: ['image/png', 'image/jpeg', 'image/gif', 'image/webp'],
          handler: (range: { index: number }, files: File[]) => {
            if (files[0]) void insertImageRef.current(files[0], range.index, '插入图片失败');
          },
        },
      },
    });
    quillRef.current = quill;
    quill.enable(false);

    const refreshSelection = () => {
      const range = quill.getSelection();
      if (!range) return;
      let index: number | null = null;
      if (range.length > 0) index = isImageAt(quill, range.index) ? range.index : null;
      else if (isImageAt(quill, range.index - 1)) index = range.index - 1;
      else if (isImageAt(quill, range.index)) index = range.index;
      setSelected(index);
    };
    quill.on('selection-change', refreshSelection);
    quill.on('text-change', (_delta, _old, source) => {
      const current = selectedRef.current;
      if (current !== null && !isImageAt(quill, current)) setSelected(null);
      if (source !== 'user') return;
      const document: Document = { ops: quill.getContents().ops as Document['ops'] };
      emittedRef.current = document;
      onChangeRef.current(document);
    });

    const onClick = (event: MouseEvent) => {
      const target = event.target;
      if (!(target instanceof HTMLImageElement)) return;
      const blot = QuillClass.find(target);
      if (!blot || typeof blot !== 'object') return;
      quill.setSelection(quill.getIndex(blot as never), 1, 'user');
    };
    // Runs before Quill's own paste handling, which leaves handled events alone.
    const onPaste = (event: ClipboardEvent) => {
      if (!(event.target instanceof Node) || !quill.root.contains(event.target)) return;
      const file = firstImageFile(event.clipboardData);
      if (!file || insertingRef.current) return;
      event.preventDefault();
      event.stopPropagation();
      void insertImageRef.current(file, null, '粘贴图片失败');
    };
    const onCompositionStart = () => setComposing(true);
    const onCompositionEnd = () => setComposing(false);
    quill.root.addEventListener('click', onClick);
    quill.root.addEventListener('compositionstart', onCompositionStart);
    quill.root.addEventListener('compositionend', onCompositionEnd);
    wrap.addEventListener('paste', onPaste, true);

    // Images resolve synchronously while drawing, so the library location
    // must be known before the first document goes in.
    loadMediaPrefix()
      .then((prefix) => setMediaPrefix({ ...prefix, encoded: prefix.display !== prefix.file }))
      .catch(() => undefined)
      .finally(() => {
        if (!alive) return;
        quill.setContents(valueRef.current as never, 'silent');
        emittedRef.current = valueRef.current;
        quill.enable(true);
        setReady(true);
      });

    return () => {
      alive = false;
      wrap.removeEventListener('paste', onPaste, true);
      quillRef.current = null;
      host.innerHTML = '';
    };
    // The placeholder is fixed for an editor's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A document from the owner that is not the one just reported replaces the contents.
  useEffect(() => {
    const quill = quillRef.current;
    if (!quill || !ready || value === emittedRef.current) return;
    if (JSON.stringify(quill.getContents().ops) === JSON.stringify(value.ops)) return;
    emittedRef.current = value;
    quill.setContents(value as never, 'silent');
  }, [value, ready]);

  // Handles follow the selected image's visible box every frame.
  useEffect(() => {
    if (selected === null) {
      setBox(null);
      return;
    }
    let frame = 0;
    let last = '';
    const tick = () => {
      const quill = quillRef.current;
      const wrap = wrapRef.current;
      const img = quill ? imageElementAt(quill, registerQuillFormats(), selected) : null;
      let next: Box | null = null;
      if (quill && wrap && img) {
        const wrapRect = wrap.getBoundingClientRect();
        const toolbar = wrap.querySelector('.ql-toolbar')?.getBoundingClientRect();
        let visible = intersect(img.getBoundingClientRect(), quill.root.getBoundingClientRect());
        visible = intersect(visible, wrapRect);
        if (toolbar) {
          const below = toolbar.bottom;
          visible = intersect(visible, { left: visible.left, top: below, width: visible.width, height: 1e6 });
        }
        if (visible.width > 0 && visible.height > 0)
          next = { ...visible, left: visible.left - wrapRect.left, top: visible.top - wrapRect.top };
      }
      const key = JSON.stringify(next);
      if (key !== last) {
        last = key;
        setBox(next);
      }
      frame = requestAnimationFrame(tick);
    };
    tick();
    return () => cancelAnimationFrame(frame);
  }, [selected]);

  const startResize = (event: ReactPointerEvent<HTMLSpanElement>) => {
    const quill = quillRef.current;
    const index = selectedRef.current;
    if (!quill || index === null) return;
    const img = imageElementAt(quill, registerQuillFormats(), index);
    if (!img) return;
    event.preventDefault();
    quill.setSelection(index, 1, 'user');
    const rect = img.getBoundingClientRect();
    const start: ResizeStart = {
      width: rect.width,
      aspect: aspectRatio({ width: img.naturalWidth, height: img.naturalHeight }, rect),
    };
    const x0 = event.clientX;
    const y0 = event.clientY;
    let pending: { dx: number; dy: number } | null = null;
    let frame = 0;
    const apply = () => {
      frame = 0;
      if (!pending) return;
      const size = resizedSize(start, pending.dx, pending.dy);
      pending = null;
      quill.formatText(index, 1, { width: `${size.width}px`, height: `${size.height}px` }, 'user');
    };
    const onMove = (e: PointerEvent) => {
      pending = { dx: e.clientX - x0, dy: e.clientY - y0 };
      if (!frame) frame = requestAnimationFrame(apply);
    };
    // A release outside the window, a cancelled pointer or a lost focus all end the drag.
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('pointercancel', onUp);
      window.removeEventListener('blur', onUp);
      if (frame) cancelAnimationFrame(frame);
      apply();
    };
    event.currentTarget.setPointerCapture?.(event.pointerId);
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('pointercancel', onUp);
    window.addEventListener('blur', onUp);
  };

  // Full-window mode: the page behind stops scrolling; Escape leaves.
  useEffect(() => {
    if (!fullscreen) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.stopPropagation();
        setFullscreen(false);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      document.body.style.overflow = previous;
    };
  }, [fullscreen]);

  const classes = ['rte', className, fullscreen && 'rte-full', composing && 'rte-composing', !ready && 'rte-loading']
    .filter(Boolean)
    .join(' ');

  return (
    <div ref={wrapRef} className={classes}>
      <button
        type="button"
        className="rte-fullscreen-toggle"
        aria-label={fullscreen ? '退出全屏' : '全屏'}
        aria-pressed={fullscreen}
        onClick={() => setFullscreen((on) => !on)}
      >
        {fullscreen ? '退出' : '全屏'}
      </button>
      {error ? (
        <div className="rte-banner rte-banner-error" role="alert">
          <span className="rte-banner-text">{error}</span>
          <button type="button" className="rte-banner-close" aria-label="关闭" onClick={() => setError(null)}>
            ×
          </button>
        </div>
      ) : inserting ? (
        <div className="rte-banner" role="status">
          <span className="ink-spinner" aria-hidden="true" /> 正在插入图片…
        </div>
      ) : null}
      <div ref={hostRef} className="rte-host" />
      {box && (
        <span
          className="rte-selection-frame"
          style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
          aria-hidden="true"
        />
      )}
      {box &&
        HANDLES.map((corner) => {
          const left = corner.endsWith('w') ? box.left : box.left + box.width;
          const top = corner.startsWith('n') ? box.top : box.top + box.height;
          return (
            <span
              key={corner}
              className={`rte-handle rte-handle-${corner}`}
              style={{ left: left - 6, top: top - 6 }}
              onPointerDown={startResize}
              aria-hidden="true"
            />
          );
        })}
      <input
        ref={fileRef}
        type="file"
        accept={IMAGE_PICKER_ACCEPT}
        hidden
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = '';
          if (file) void insertImage(file, null, '插入图片失败');
        }}
      />
    </div>
  );
}
