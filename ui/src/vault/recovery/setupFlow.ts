// The rules of the set-up view's first step, kept apart from the view.

export type Strength = 'weak' | 'fair' | 'good';

/** Rated by UTF-16 length, which is what String#length counts. */
export function passwordStrength(password: string): Strength {
  if (password.length < 8) return 'weak';
  if (password.length < 12) return 'fair';
  return 'good';
}

export const STRENGTH_LABEL: Record<Strength, string> = { weak: '弱', fair: '中等', good: '良好' };

export type PasswordCheck = { error: string } | { confirmWeak: boolean };

/** What "下一步" does with the two fields: an error, or go on (asking first when weak). */
export function checkPasswordStep(password: string, confirmation: string): PasswordCheck {
  if (!password) return { error: '请输入密码' };
  if (password !== confirmation) return { error: '两次密码不一致' };
  return { confirmWeak: passwordStrength(password) === 'weak' };
}

/** Two-digit positions, 01 to 12. */
export const wordPosition = (index: number) => String(index + 1).padStart(2, '0');

/** The snapshot part of the reset warning's first point. */
export const snapshotCountText = (count: number | null) => (count === null ? '快照' : ` ${count} 个快照`);
