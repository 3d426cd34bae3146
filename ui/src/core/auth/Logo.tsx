/** The cabinet mark. */
export function Logo({ size = 40 }: { size?: number }) {
  return (
    <svg
      className="logo"
      width={size}
      height={size}
      viewBox="0 0 40 40"
      role="img"
      aria-label="Brimvale"
    >
      <rect x="1" y="1" width="38" height="38" rx="10" fill="#1f3a34" />
      <rect x="10" y="9" width="20" height="10" rx="2.5" fill="none" stroke="#f3e9d8" strokeWidth="2" />
      <rect x="10" y="21" width="20" height="10" rx="2.5" fill="none" stroke="#f3e9d8" strokeWidth="2" />
      <rect x="17" y="13" width="6" height="2" rx="1" fill="#e8875b" />
      <rect x="17" y="25" width="6" height="2" rx="1" fill="#f3e9d8" />
    </svg>
  );
}
