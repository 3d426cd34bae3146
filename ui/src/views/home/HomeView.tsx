import { Placeholder } from '../../main/Placeholder';

export function HomeView(_props: { onCreate: () => void }) {
  return <Placeholder name="HomeView" />;
}
