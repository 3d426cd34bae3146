import { useNavigate } from 'react-router-dom';
import type { User } from '../../bridge';
import { useCurrentUser } from '../../main/currentUser';
import { GearIcon, PersonIcon } from '../shared/icons';

/** The name shown for an account: its nickname, else the e-mail's local part. */
export function displayName(user: User | null): string {
  if (!user) return '';
  const nick = typeof user.nickname === 'string' ? user.nickname.trim() : '';
  if (nick) return nick;
  const email = typeof user.email === 'string' ? user.email : '';
  return email.split('@')[0] ?? '';
}

function isAdmin(user: User | null): boolean {
  if (!user) return false;
  return user.role === 'admin' || user.is_admin === true || user.isAdmin === true;
}

export function AccountFooter() {
  const user = useCurrentUser();
  const navigate = useNavigate();
  const tooltip = user ? `${user.email ?? ''}\nID: ${user.id}` : undefined;
  return (
    <div className="sidebar-footer">
      <button type="button" className="sidebar-account" title={tooltip} onClick={() => navigate('/settings')}>
        <span className="sidebar-avatar" aria-hidden="true">
          <PersonIcon size={15} />
        </span>
        <span className="sidebar-account-name">{displayName(user) || '未登录'}</span>
        {isAdmin(user) && <span className="sidebar-admin">admin</span>}
      </button>
      <button
        type="button"
        className="sidebar-icon-button"
        title="设置"
        aria-label="设置"
        onClick={() => navigate('/settings')}
      >
        <GearIcon size={16} />
      </button>
    </div>
  );
}
