import { useState } from 'react';
import { createGroup, moveGroup, renameGroup, type Group } from '../../bridge/library';
import { Dialog } from '../shared/Dialog';
import { groupDepth, MAX_GROUP_DEPTH } from '../sidebar/tree';
import './groups.css';

export type GroupDialogMode = 'create' | 'rename' | 'edit';

export interface GroupSaved {
  /** The group to flash. */
  groupId: string;
  /** Nodes to expand in the tree. */
  expand: string[];
}

export interface GroupDialogProps {
  mode: GroupDialogMode;
  /** Every group in file order. */
  groups: Group[];
  /** The group being renamed or edited. */
  group?: Group;
  /** Create mode: the parent to start with. */
  parentId?: string | null;
  onClose: () => void;
  onSaved: (result: GroupSaved) => void;
}

const TITLES: Record<GroupDialogMode, string> = { create: '新建分组', rename: '重命名分组', edit: '修改分组' };

function errorText(err: unknown): string {
  if (err instanceof Error) return (err as Error & { detail?: string }).detail || err.message;
  return String(err);
}

export function GroupDialog({ mode, groups, group, parentId, onClose, onSaved }: GroupDialogProps) {
  const [name, setName] = useState(mode === 'create' ? '' : (group?.name ?? ''));
  const [parent, setParent] = useState<string>((mode === 'edit' ? group?.parentId : parentId) ?? '');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    if (saving) return;
    const trimmed = name.trim();
    if (!trimmed) {
      setError('名称不能为空');
      return;
    }
    const parentId = parent || null;
    setSaving(true);
    setError(null);
    try {
      if (mode === 'create') {
        const created = await createGroup(trimmed, parentId);
        onSaved({ groupId: created.id, expand: parentId ? ['__ungrouped__', parentId] : ['__ungrouped__'] });
      } else if (group) {
        const expand: string[] = [];
        if (trimmed !== group.name) await renameGroup(group.id, trimmed);
        if (mode === 'edit' && parentId !== (group.parentId ?? null)) {
          await moveGroup(group.id, parentId, 0);
          if (parentId) expand.push(parentId);
        }
        onSaved({ groupId: group.id, expand });
      }
    } catch (err) {
      setError(errorText(err));
      setSaving(false);
    }
  };

  const showParent = mode !== 'rename';
  return (
    <Dialog
      title={TITLES[mode]}
      onClose={onClose}
      busy={saving}
      width={420}
      footer={
        <>
          <button type="button" className="button" onClick={onClose} disabled={saving}>
            取消
          </button>
          <button type="button" className="button button-primary" onClick={() => void save()} disabled={saving}>
            {saving ? '保存中…' : '保存'}
          </button>
        </>
      }
    >
      <form
        className="group-form"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="field">
          <label htmlFor="group-name">名称</label>
          <input
            id="group-name"
            className="input"
            data-autofocus
            autoFocus
            placeholder="例如：工作"
            value={name}
            maxLength={200}
            disabled={saving}
            aria-invalid={error ? true : undefined}
            aria-describedby={error ? 'group-name-error' : undefined}
            onChange={(e) => {
              setName(e.target.value);
              if (error) setError(null);
            }}
          />
          {error && (
            <p id="group-name-error" className="group-form-error" role="alert">
              {error}
            </p>
          )}
        </div>
        {showParent && (
          <div className="field">
            <label htmlFor="group-parent">
              父分组{mode === 'create' && <span className="field-note">(可选)</span>}
            </label>
            <select
              id="group-parent"
              className="input select"
              value={parent}
              disabled={saving}
              onChange={(e) => setParent(e.target.value)}
            >
              <option value="">(无 - 根分组)</option>
              {groups
                .filter((g) => g.id !== group?.id || mode === 'create')
                .map((g) => {
                  const full = groupDepth(groups, g.id) + 1 >= MAX_GROUP_DEPTH;
                  return (
                    <option key={g.id} value={g.id} disabled={full}>
                      {full ? `${g.name} (已达 ${MAX_GROUP_DEPTH} 层上限)` : g.name}
                    </option>
                  );
                })}
            </select>
            <p className="field-hint">分组最多嵌套 {MAX_GROUP_DEPTH} 层</p>
          </div>
        )}
      </form>
    </Dialog>
  );
}
