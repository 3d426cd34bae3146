export const PASSWORD_MIN_LENGTH = 12;
export const PASSWORD_MIN_CLASSES = 3;

/** Upper-case, lower-case, digits and everything else (CJK included). */
export function characterClasses(password: string): number {
  return [/[A-Z]/, /[a-z]/, /[0-9]/, /[^A-Za-z0-9]/].filter((re) => re.test(password)).length;
}

export interface RegistrationForm {
  email: string;
  password: string;
  confirmation: string;
  consent: boolean;
}

/** The first failed check's message, or null; the order is part of the contract. */
export function registrationError(form: RegistrationForm): string | null {
  if (!form.consent) return '请先阅读并同意《服务条款》与《隐私政策》';
  if (form.email.trim() === '') return '请填写邮箱';
  if (form.password === '') return '请填写密码';
  // String length counts UTF-16 code units, as the policy does.
  if (form.password.length < PASSWORD_MIN_LENGTH) return `密码至少 ${PASSWORD_MIN_LENGTH} 位`;
  if (characterClasses(form.password) < PASSWORD_MIN_CLASSES)
    return `密码需包含至少 ${PASSWORD_MIN_CLASSES} 类字符：大写字母、小写字母、数字、特殊字符`;
  if (form.password !== form.confirmation) return '两次输入的密码不一致';
  return null;
}
