import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { EMPTY_DOCUMENT, type Document } from '../../bridge/entry';
import { RichTextEditor } from '../../content/editor/RichTextEditor';
import { Dialog } from '../../views/shared/Dialog';
import { PlusIcon } from '../../views/shared/icons';
import { failureText, ingestNewEntry, ingestUrl, onIngestProgress } from '../aiBridge';
import { AiProgressOverlay } from '../progress/AiProgressOverlay';
import type { AiStage } from '../progress/stages';
import './create.css';

export interface CreateEntryDialogProps {
  open: boolean;
  onClose: () => void;
}

type Tab = 'manual' | 'url';

interface ProgressView {
  stage: AiStage | null;
  error: string | null;
  steps?: AiStage[];
}

const URL_PLACEHOLDER = 'https://example.com/articles/how-rivers-shape-valleys';

/** New entries: written by hand and filed by the model, or fetched from a web page. */
export function CreateEntryDialog({ open, onClose }: CreateEntryDialogProps) {
  const navigate = useNavigate();
  const [tab, setTab] = useState<Tab>('manual');
  const [title, setTitle] = useState('');
  const [body, setBody] = useState<Document>(EMPTY_DOCUMENT);
  const [url, setUrl] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ProgressView | null>(null);
  // Bumped on every reset so the editor starts over with an empty document.
  const [generation, setGeneration] = useState(0);
  const mounted = useRef(true);
  const titleRef = useRef<HTMLInputElement>(null);
  const urlRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (open) (tab === 'manual' ? titleRef : urlRef).current?.focus();
  }, [open, tab]);

  const reset = () => {
    setTab('manual');
    setTitle('');
    setBody(EMPTY_DOCUMENT);
    setUrl('');
    setError(null);
    setProgress(null);
    setGeneration((g) => g + 1);
  };

  const close = () => {
    // A running create is never dropped silently: it has to finish or fail first.
    if (busy) return;
    reset();
    onClose();
  };

  const openEntry = (slug: string) => {
    reset();
    onClose();
    requestAnimationFrame(() => navigate(`/entry/${encodeURIComponent(slug)}`));
  };

  const create = async () => {
    setError(null);
    const name = title.trim();
    if (!name) {
      setError('标题不能为空');
      return;
    }
    setBusy(true);
    setProgress({ stage: null, error: null });
    const stop = onIngestProgress({
      stage: (stage) => setProgress((p) => (p && !p.error ? { ...p, stage } : p)),
      steps: (steps) => setProgress((p) => (p && !p.error ? { ...p, steps } : p)),
    });
    try {
      const slug = await ingestNewEntry(name, body);
      if (!mounted.current) return;
      setProgress(null);
      openEntry(slug);
    } catch (err) {
      if (!mounted.current) return;
      const message = failureText(err, 'LLM 调用失败');
      setProgress((p) => ({ stage: null, error: message, steps: p?.steps }));
    } finally {
      stop();
      if (mounted.current) setBusy(false);
    }
  };

  const fetchUrl = async () => {
    setError(null);
    const address = url.trim();
    if (!address) {
      setError('URL 不能为空');
      return;
    }
    setBusy(true);
    try {
      const slug = await ingestUrl(address);
      if (!mounted.current) return;
      openEntry(slug);
    } catch (err) {
      if (mounted.current) setError(failureText(err, '抓取失败'));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  if (!open) return null;

  const primaryLabel = tab === 'manual' ? '创建' : '开始抓取';
  const submit = tab === 'manual' ? create : fetchUrl;

  return (
    <>
      <Dialog
        title="新建档案"
        icon={<PlusIcon size={17} />}
        onClose={close}
        busy={busy}
        width={720}
        className="create-entry-dialog"
        footer={
          <>
            <button type="button" className="button" onClick={close} disabled={busy}>
              取消
            </button>
            <button
              type="button"
              className="button button-primary"
              onClick={() => void submit()}
              disabled={busy}
              aria-busy={busy || undefined}
            >
              {busy && <span className="create-busy-spinner" aria-hidden="true" />}
              {primaryLabel}
            </button>
          </>
        }
      >
        <div className="create-tabs" role="tablist">
          {(
            [
              ['manual', '手动编写'],
              ['url', '从链接抓取'],
            ] as const
          ).map(([key, label]) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={tab === key}
              className={tab === key ? 'create-tab create-tab-active' : 'create-tab'}
              onClick={() => setTab(key)}
              disabled={busy && tab !== key}
            >
              {label}
            </button>
          ))}
        </div>
        {error && (
          <div className="error-box create-error" role="alert">
            {error}
          </div>
        )}
        <form
          className="create-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!busy) void submit();
          }}
        >
          {/* Both panels stay mounted so switching tabs keeps what was typed. */}
          <div className="create-panel" hidden={tab !== 'manual'}>
            <div className="field">
              <label htmlFor="create-title">标题</label>
              <input
                id="create-title"
                className="input"
                ref={titleRef}
                data-autofocus
                value={title}
                placeholder="给这个档案起一个名字…"
                onChange={(e) => setTitle(e.target.value)}
                disabled={busy}
              />
            </div>
            <div className="field create-body-field">
              <label>
                内容 <span className="create-label-soft">(富文本，留空也可以)</span>
              </label>
              <RichTextEditor
                key={generation}
                className="create-editor"
                value={body}
                onChange={setBody}
                placeholder="在这里写下这份档案的内容…支持标题、粗体、斜体、列表、链接。"
              />
            </div>
          </div>
          <div className="create-panel" hidden={tab !== 'url'}>
            <p className="create-url-note">
              从网页链接抓取正文，经 AI 解析后写入本地档案。原始链接仅作来源记录， 解析后只在你的设备上保存。
            </p>
            <div className="field">
              <label htmlFor="create-url">目标网址</label>
              <input
                ref={urlRef}
                id="create-url"
                className="input"
                type="text"
                inputMode="url"
                value={url}
                placeholder={URL_PLACEHOLDER}
                onChange={(e) => setUrl(e.target.value)}
                disabled={busy}
              />
            </div>
          </div>
        </form>
      </Dialog>
      <AiProgressOverlay
        open={progress !== null}
        variant="full"
        currentStep={progress?.stage ?? null}
        error={progress?.error ?? null}
        steps={progress?.steps}
        onClose={() => {
          if (!busy) setProgress(null);
        }}
      />
    </>
  );
}
