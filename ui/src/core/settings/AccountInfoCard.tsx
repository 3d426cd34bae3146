import type { User } from '../../bridge';
import { APP_VERSION } from '../config';
import { SettingsCard } from './SettingsCard';
import { registeredDate, shortId } from './settingsLogic';

export function AccountInfoCard({ user }: { user: User }) {
  const nickname = typeof user.nickname === 'string' && user.nickname !== '' ? user.nickname : null;
  return (
    <SettingsCard title="账户信息" slot="account-info">
      <dl className="settings-rows">
        <div>
          <dt>邮箱</dt>
          <dd>{user.email ?? ''}</dd>
        </div>
        {nickname && (
          <div>
            <dt>昵称</dt>
            <dd>{nickname}</dd>
          </div>
        )}
        <div>
          <dt>用户 ID</dt>
          <dd className="settings-mono" title={user.id}>
            {shortId(user.id)}
          </dd>
        </div>
        <div>
          <dt>应用版本</dt>
          <dd>v{APP_VERSION}</dd>
        </div>
        <div>
          <dt>注册时间</dt>
          <dd>{registeredDate(user.created_at)}</dd>
        </div>
      </dl>
    </SettingsCard>
  );
}
