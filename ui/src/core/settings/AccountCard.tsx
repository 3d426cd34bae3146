import { useState } from 'react';
import { reloadPage } from '../../main/reload';
import { Dialog } from '../../views/shared/Dialog';
import { confirmLeave } from '../../views/shared/unsavedChanges';
import { SettingsCard } from './SettingsCard';
import { signOut, signOutCheck } from './settingsBridge';
import { pendingBracket } from './settingsLogic';

interface DialogState {
  wipe: boolean;
  hasCloudCopy: boolean;
  pending: number;
  busy: boolean;
}

export function AccountCard({ onSignedOut = reloadPage }: { onSignedOut?: () => void }) {
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [opening, setOpening] = useState(false);

  const open = async () => {
    // Unsaved edits in the editor are saved, discarded or kept by the user first.
    if (!(await confirmLeave())) return;
    setOpening(true);
    const check = await signOutCheck().catch(() => ({ hasCloudCopy: false, pendingChangeCount: 0 }));
    setOpening(false);
    setDialog({ wipe: false, hasCloudCopy: check.hasCloudCopy, pending: check.pendingChangeCount, busy: false });
  };

  const confirm = async () => {
    if (!dialog) return;
    setDialog({ ...dialog, busy: true });
    // Sign-out never stops half-way: the engine swallows each step's failure.
    try {
      await signOut(dialog.wipe);
    } catch {
      // signed out locally all the same
    }
    onSignedOut();
  };

  return (
    <SettingsCard title="账号" slot="account">
      <p className="settings-text">退出登录会清除本地登录态和已保存的 API Key。本机档案默认保留，下次登录可直接使用。</p>
      <div className="settings-actions">
        <button type="button" className="button button-danger-outline" disabled={opening} onClick={open}>
          退出登录
        </button>
      </div>
      {dialog && (
        <SignOutDialog
          state={dialog}
          onToggle={(wipe) => setDialog({ ...dialog, wipe })}
          onCancel={() => setDialog(null)}
          onConfirm={confirm}
        />
      )}
    </SettingsCard>
  );
}

function SignOutDialog({
  state,
  onToggle,
  onCancel,
  onConfirm,
}: {
  state: DialogState;
  onToggle: (wipe: boolean) => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { wipe, hasCloudCopy, pending, busy } = state;
  return (
    <Dialog title="退出登录" onClose={onCancel} busy={busy} role="alertdialog" className="signout-dialog">
      <p className="settings-text">默认只退出登录，本机保留档案副本，下次登录可直接继续使用。</p>
      <label className="signout-check">
        <input type="checkbox" checked={wipe} disabled={busy} onChange={(e) => onToggle(e.target.checked)} />
        <span>同时删除这台电脑上的档案副本</span>
      </label>
      <p className="settings-note">
        仅在共用或他人的电脑上临时使用时勾选：删除后本机不再保留你的任何档案， 云端数据不受影响，之后在任何设备登录都能重新同步回来。
        自己的常用电脑请勿勾选，否则每次登录都要重新从云端同步全部档案。
      </p>
      {wipe && !hasCloudCopy && (
        <p className="signout-warning" role="alert">
          ⚠️ 当前账号没有可用的云端副本{pendingBracket(pending)}， 本机是这些档案的唯一存放地，删除后将
          <strong>永久丢失、无法找回</strong>。 建议先取消，开启云端备份并完成一次同步后再执行。
        </p>
      )}
      <div className="signout-buttons">
        <button
          type="button"
          className={`button button-block ${wipe ? 'button-danger' : 'button-warning'}`}
          disabled={busy}
          onClick={onConfirm}
        >
          {busy ? (
            <>
              <span className="settings-spinner" aria-hidden="true" />
              处理中…
            </>
          ) : wipe ? (
            '删除本机档案并退出'
          ) : (
            '退出登录'
          )}
        </button>
        <button type="button" className="button button-block" disabled={busy} onClick={onCancel}>
          取消
        </button>
      </div>
    </Dialog>
  );
}
