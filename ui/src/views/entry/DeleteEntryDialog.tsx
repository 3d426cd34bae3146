import { useEffect, useState } from 'react';
import { listPages, type PageSummary } from '../../bridge/library';
import { Dialog } from '../shared/Dialog';
import { filterMergeTargets } from './relationView';

export interface DeleteEntryDialogProps {
  pageId: string;
  title: string;
  onClose: () => void;
  onMerge: (target: PageSummary) => void;
  onTrash: () => void;
}

/** "删除档案": merge into another entry, or move to the recycle bin. */
export function DeleteEntryDialog({ pageId, title, onClose, onMerge, onTrash }: DeleteEntryDialogProps) {
  const [step, setStep] = useState<'choose' | 'merge-list'>('choose');
  const [pages, setPages] = useState<PageSummary[] | null>(null);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<PageSummary | null>(null);

  useEffect(() => {
    if (step !== 'merge-list' || pages) return;
    listPages()
      .then((all) => setPages(all.filter((p) => p.id !== pageId)))
      .catch(() => setPages([]));
  }, [step, pages, pageId]);

  const shown = pages ? filterMergeTargets(pages, search, pageId) : [];

  if (step === 'choose') {
    return (
      <Dialog title="删除档案" onClose={onClose} width={480}>
        <p className="app-dialog-text">
          确定要删除「{title}」吗？ 可以合并到现有档案，或移到回收箱。
        </p>
        <div className="delete-choices">
          <button type="button" className="delete-choice" onClick={() => setStep('merge-list')}>
            <strong>合并到现有档案</strong>
            <span>选一个目标档案，内容追加到目标末尾</span>
          </button>
          <button type="button" className="delete-choice delete-choice-danger" onClick={onTrash}>
            <strong>移到回收箱</strong>
            <span>30 天内可恢复</span>
          </button>
          <button type="button" className="delete-choice delete-choice-quiet" onClick={onClose}>
            <strong>取消</strong>
          </button>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog
      title="删除档案"
      onClose={onClose}
      width={520}
      footer={
        <>
          <button type="button" className="button" onClick={() => { setStep('choose'); setSelected(null); setSearch(''); }}>
            返回
          </button>
          <button type="button" className="button button-primary" disabled={!selected} onClick={() => selected && onMerge(selected)}>
            合并
          </button>
        </>
      }
    >
      <p className="app-dialog-text">选一个目标档案，将「{title}」 合并到它末尾。</p>
      <input
        className="input"
        placeholder="搜索档案..."
        value={search}
        data-autofocus
        autoFocus
        onChange={(e) => setSearch(e.target.value)}
        aria-label="搜索档案"
      />
      <div className="pick-list" role="listbox" aria-label="目标档案">
        {pages === null ? (
          <p className="pick-empty">
            <span className="ink-spinner" aria-hidden="true" /> 加载中...
          </p>
        ) : shown.length === 0 ? (
          <p className="pick-empty">{pages.length === 0 ? '没有其它档案' : '没有匹配的档案'}</p>
        ) : (
          shown.map((p) => (
            <button
              type="button"
              key={p.id}
              role="option"
              aria-selected={selected?.id === p.id}
              className={`pick-row ${selected?.id === p.id ? 'pick-row-selected' : ''}`}
              onClick={() => setSelected(p)}
              onDoubleClick={() => onMerge(p)}
            >
              <span className="pick-title">{p.title}</span>
              <span className="pick-slug">/{p.slug}</span>
            </button>
          ))
        )}
      </div>
    </Dialog>
  );
}
