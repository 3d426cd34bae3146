// Cards of other areas mount here (see /work/notes/settings-slots.md). Until
// one is registered its slot shows a placeholder card, so the order of the
// column is visible.
import type { ComponentType } from 'react';
import { SettingsCard } from './SettingsCard';

export type SlotName = 'llm' | 'cloud-backup';

const mounted: Partial<Record<SlotName, ComponentType>> = {};

/** Registers the card drawn in a slot (call at module load of the card's area). */
export function mountSettingsCard(slot: SlotName, card: ComponentType): void {
  mounted[slot] = card;
}

const PLACEHOLDERS: Record<SlotName, { title: string; text: string }> = {
  llm: { title: 'LLM', text: 'LLM 设置即将在这里提供。' },
  'cloud-backup': { title: '云端加密备份', text: '云端备份设置即将在这里提供。' },
};

export function SettingsSlot({ name }: { name: SlotName }) {
  const Card = mounted[name];
  if (Card) return <Card />;
  const placeholder = PLACEHOLDERS[name];
  return (
    <SettingsCard title={placeholder.title} slot={name} className="settings-card-placeholder">
      <p className="settings-note">{placeholder.text}</p>
    </SettingsCard>
  );
}
