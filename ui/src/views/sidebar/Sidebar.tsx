import { Placeholder } from '../../main/Placeholder';

export interface SidebarProps {
  /** Slug of the entry on display, decoded. */
  activeSlug?: string;
  onCreate: () => void;
}

export function Sidebar(_props: SidebarProps) {
  return (
    <aside className="sidebar">
      <Placeholder name="Sidebar" />
    </aside>
  );
}
