import { useCallback, useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { createPage, EMPTY_DOCUMENT, refreshEntryMetadata, updatePage, type Document } from '../../bridge/entry';
import { readPageById, type Page } from '../../bridge/library';
import { pushToast } from '../../main/toastStore';
import { DocumentView } from '../../views/entry/DocumentView';
import { Dialog } from '../../views/shared/Dialog';
import { WarnIcon } from '../../views/shared/icons';
import { decideSave, hasUnsavedChanges, parseTags, type EditorSnapshot, type LeaveChoice } from './editorState';
import { RichTextEditor } from './RichTextEditor';
import { useLeaveGuard } from './useLeaveGuard';
import './editor.css';

type ConflictChoice = 'overwrite' | 'copy' | 'cancel';

interface Prompt<T> {
  resolve: (choice: T) => void;
}

function messageOf(err: unknown): string {
  if (err && typeof err === 'object' && 'message' in err) {
    const message = (err as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return '';
}

const snapshotOf = (page: Page): EditorSnapshot => ({
  title: page.title ?? '',
  tagsText: (page.tags ?? []).join(', '),
  document: (page.content?.delta as Document | undefined) ?? EMPTY_DOCUMENT,
});

// The model refreshes types and tags after a save; the user never waits for it,
// and the notice outlives the view.
function refreshInBackground(id: string, context: Parameters<typeof refreshEntryMetadata>[1]) {
  refreshEntryMetadata(id, context)
    .then(() => pushToast({ title: '已更新档案元数据', variant: 'success' }))
    .catch((err) => {
      console.warn('[EntryEditor] background LLM update failed:', err);
      pushToast({
        title: `LLM 元数据更新失败：${messageOf(err) || 'unknown'}`,
        description: '本地内容已保存，可稍后手动重新保存。',
        variant: 'warning',
      });
    });
}

/** Edits the entry of ":id", or a new one at "/new". Nothing is written until the user saves. */
export function EntryEditor() {
  const params = useParams<{ id: string }>();
  const routeId = params.id ?? null;
  const navigate = useNavigate();

  // The id being edited; a new entry gets one once its first save created it.
  const [pageId, setPageId] = useState<string | null>(routeId);
  const [title, setTitle] = useState('');
  const [tagsText, setTagsText] = useState('');
  const [document, setDocument] = useState<Document>(EMPTY_DOCUMENT);
  const [loaded, setLoaded] = useState(false);
  const [slug, setSlug] = useState<string | null>(null);
  const [version, setVersion] = useState<number | null>(null);
  const [pageTypes, setPageTypes] = useState<string[]>([]);
  const [mode, setMode] = useState<'edit' | 'preview'>('edit');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<EditorSnapshot>({ title: '', tagsText: '', document: EMPTY_DOCUMENT });
  const [leavePrompt, setLeavePrompt] = useState<Prompt<LeaveChoice> | null>(null);
  const [conflict, setConflict] = useState<(Prompt<ConflictChoice> & { stored: Page }) | null>(null);

  const current: EditorSnapshot = { title, tagsText, document };
  const dirty = loaded && hasUnsavedChanges(saved, current);
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  const savingRef = useRef(false);

  useEffect(() => {
    setPageId(routeId);
    setLoaded(false);
    setError(null);
    setMode('edit');
    if (!routeId) {
      const blank = { title: '', tagsText: '', document: EMPTY_DOCUMENT };
      setTitle('');
      setTagsText('');
      setDocument(EMPTY_DOCUMENT);
      setSaved(blank);
      setSlug(null);
      setVersion(null);
      setLoaded(true);
      return;
    }
    let alive = true;
    readPageById(routeId)
      .then((page) => {
        if (!alive) return;
        if (!page) {
          setError(`找不到页面： ${routeId}`);
        } else {
          const snapshot = snapshotOf(page);
          setTitle(snapshot.title);
          setTagsText(snapshot.tagsText);
          setDocument(snapshot.document);
          setSaved(snapshot);
          setSlug(page.slug || null);
          setVersion(typeof page.version === 'number' ? page.version : null);
          setPageTypes(Array.isArray(page.pageTypes) ? page.pageTypes : []);
        }
        setLoaded(true);
      })
      .catch((err) => {
        if (!alive) return;
        setError(messageOf(err) || '加载失败');
        setLoaded(true);
      });
    return () => {
      alive = false;
    };
  }, [routeId]);

  const askConflict = (stored: Page) =>
    new Promise<ConflictChoice>((resolve) => setConflict({ resolve, stored }));

  /** Writes the form; answers the stored entry, or null when nothing was written. */
  const save = useCallback(async (): Promise<Page | null> => {
    if (savingRef.current) return null;
    setError(null);
    const trimmed = title.trim();
    if (!trimmed) {
      setError('标题不能为空');
      return null;
    }
    const tags = parseTags(tagsText);
    const snapshot = { title, tagsText, document };
    savingRef.current = true;
    setSaving(true);
    try {
      let page: Page;
      if (!pageId) {
        // The body is stored exactly as edited: create, then write the document.
        const created = await createPage({ title: trimmed, html: '', tags });
        setPageId(created.id);
        setVersion(created.version);
        page = await updatePage(created.id, document, trimmed, tags);
      } else {
        const stored = await readPageById(pageId);
        const decision = decideSave(version, stored);
        if (decision === 'missing') throw new Error('Page not found');
        // The engine checks the version again under its lock, closing the gap
        // between this read and the write.
        const expected = stored?.version;
        if (decision === 'conflict' && stored) {
          const choice = await askConflict(stored);
          if (choice === 'cancel') return null;
          if (choice === 'copy') {
            const copyTitle = `${trimmed}（副本）`;
            const created = await createPage({ title: copyTitle, html: '', tags });
            page = await updatePage(created.id, document, copyTitle, tags);
            pushToast({ title: '已另存为新档案', description: page.title, variant: 'success' });
            setSaved(snapshot);
            return page;
          }
        }
        page = await updatePage(pageId, document, trimmed, tags, typeof expected === 'number' ? expected : undefined);
      }
      setSaved(snapshot);
      setVersion(page.version);
      setSlug(page.slug);
      setPageTypes(Array.isArray(page.pageTypes) ? page.pageTypes : []);
      refreshInBackground(page.id, { prevSlug: slug ?? page.slug, prevPageTypes: pageTypes, prevTags: tags });
      return page;
    } catch (err) {
      setError(messageOf(err) || '保存失败');
      return null;
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }, [title, tagsText, document, pageId, version, slug, pageTypes]);

  const saveRef = useRef(save);
  saveRef.current = save;

  const saveAndOpen = useCallback(async () => {
    const page = await saveRef.current();
    if (!page) return;
    dirtyRef.current = false;
    navigate(`/entry/${encodeURIComponent(page.slug)}`);
  }, [navigate]);

  useLeaveGuard(
    () => dirtyRef.current && !savingRef.current,
    async () => {
      const choice = await new Promise<LeaveChoice>((resolve) => setLeavePrompt({ resolve }));
      if (choice === 'stay') return false;
      if (choice === 'discard') return true;
      return (await saveRef.current()) !== null;
    },
  );

  // Ctrl/Cmd+S saves, as in every editor.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 's') {
        event.preventDefault();
        void saveAndOpen();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [saveAndOpen]);

  const answerLeave = (choice: LeaveChoice) => {
    leavePrompt?.resolve(choice);
    setLeavePrompt(null);
  };
  const answerConflict = (choice: ConflictChoice) => {
    conflict?.resolve(choice);
    setConflict(null);
  };

  if (!loaded) {
    return (
      <div className="editor-loading">
        <span className="ink-spinner" aria-hidden="true" /> 加载编辑器…
      </div>
    );
  }

  const isNew = !pageId;
  const cancelTo = isNew ? '/' : `/entry/${encodeURIComponent(slug ?? pageId)}`;
  const tagList = parseTags(tagsText);

  return (
    <div className="entry-editor">
      <div className="entry-editor-bar">
        <Link to={cancelTo} className="button entry-editor-cancel">
          取消
        </Link>
        <div className="segmented" role="group" aria-label="模式">
          <button type="button" aria-pressed={mode === 'edit'} onClick={() => setMode('edit')}>
            编辑
          </button>
          <button type="button" aria-pressed={mode === 'preview'} onClick={() => setMode('preview')}>
            预览
          </button>
        </div>
        <button
          type="button"
          className="button button-primary entry-editor-save"
          disabled={saving}
          aria-busy={saving || undefined}
          onClick={() => void saveAndOpen()}
          title="保存 (Ctrl+S)"
        >
          {saving && <span className="spinner spinner-small" aria-hidden="true" />}
          {isNew ? '创建' : '保存'}
        </button>
      </div>

      {error && (
        <div className="error-box entry-editor-error" role="alert">
          {error}
        </div>
      )}

      <div className="field">
        <label htmlFor="entry-title">标题</label>
        <input
          id="entry-title"
          className="input entry-title-input"
          value={title}
          placeholder="给这个档案起一个名字…"
          autoFocus={isNew}
          onChange={(event) => setTitle(event.target.value)}
        />
      </div>

      <div className="field">
        <label htmlFor="entry-tags">
          标签 <span className="field-note">(逗号分隔)</span>
        </label>
        <input
          id="entry-tags"
          className="input"
          value={tagsText}
          placeholder="神经网络， 深度学习， 论文"
          onChange={(event) => setTagsText(event.target.value)}
        />
      </div>

      <div className="field entry-body-field">
        <div className="entry-body-label">
          <span>
            内容 <span className="field-note">{mode === 'edit' ? '(富文本)' : '(渲染预览)'}</span>
          </span>
          {mode === 'edit' && tagList.length > 0 && (
            <span className="entry-body-tags">
              {tagList.slice(0, 3).map((tag) => (
                <span key={tag} className="tag-chip">
                  #{tag}
                </span>
              ))}
            </span>
          )}
        </div>
        <div hidden={mode !== 'edit'}>
          <RichTextEditor
            key={routeId ?? 'new'}
            value={document}
            onChange={setDocument}
            placeholder="开始记录内容…"
            className="entry-rte"
          />
        </div>
        {mode === 'preview' && (
          <div className="entry-preview">
            <DocumentView document={document} />
          </div>
        )}
      </div>

      <footer className="entry-editor-footer">
        <span>{isNew ? 'v1 · 新档案，创建后写入本地库' : `v${version ?? '?'} · 本地保存`}</span>
        <span className={dirty ? 'entry-editor-dirty' : undefined} aria-live="polite">
          {dirty ? '有未保存的修改 · 不会自动保存，按「保存」或 Ctrl+S 写入本地库' : '已保存到本地库 · 修改后需手动保存'}
        </span>
      </footer>

      {leavePrompt && (
        <Dialog
          title="有未保存的修改"
          icon={<WarnIcon />}
          onClose={() => answerLeave('stay')}
          footer={
            <>
              <button type="button" className="button" onClick={() => answerLeave('stay')}>
                留在此页
              </button>
              <button type="button" className="button button-danger-outline" onClick={() => answerLeave('discard')}>
                放弃修改
              </button>
              <button type="button" className="button button-primary" data-autofocus onClick={() => answerLeave('save')}>
                保存并离开
              </button>
            </>
          }
        >
          <p>「{title.trim() || '未命名'}」的修改还没有保存。离开前要保存吗？</p>
        </Dialog>
      )}

      {conflict && (
        <Dialog
          title="档案已在别处更新"
          icon={<WarnIcon />}
          width={480}
          onClose={() => answerConflict('cancel')}
          footer={
            <>
              <button type="button" className="button" data-autofocus onClick={() => answerConflict('cancel')}>
                返回编辑
              </button>
              <button type="button" className="button" onClick={() => answerConflict('copy')}>
                另存为新档案
              </button>
              <button type="button" className="button button-danger-outline" onClick={() => answerConflict('overwrite')}>
                用我的版本覆盖
              </button>
            </>
          }
        >
          <p>
            你打开的是 v{version ?? '?'}，本地库里现在是 v{String(conflict.stored.version)}
            （可能来自同步或另一个窗口）。直接保存会覆盖那些更改。
          </p>
        </Dialog>
      )}
    </div>
  );
}
