import { describe, expect, it } from 'vitest';
import { progressModel } from './stages';

describe('progressModel', () => {
  it.each([
    // variant, current, steps, percent, states
    ['full', null, undefined, 5, 'pending,pending,pending,pending'],
    ['full', 'sending-parallel', undefined, 25, 'active,pending,pending,pending'],
    ['full', 'analyzing-relations', undefined, 75, 'done,done,active,pending'],
    ['full', 'saving', undefined, 100, 'done,done,done,active'],
    ['full', 'merging', undefined, 0, 'pending,pending,pending,pending'],
    ['simple', 'compiling', undefined, (2 / 3) * 100, 'done,active,pending'],
    ['merge', 'archiving', undefined, 100, 'done,done,active'],
  ] as const)('%s at %s', (variant, current, steps, percent, states) => {
    const model = progressModel(variant, current, steps);
    expect(model.percent).toBeCloseTo(percent);
    expect(model.states.join(',')).toBe(states);
  });

  it('uses a given step list instead of the variant default', () => {
    const model = progressModel('full', 'saving', ['sending-parallel', 'compiling-parallel', 'saving']);
    expect(model.steps).toEqual(['sending-parallel', 'compiling-parallel', 'saving']);
    expect(model.index).toBe(2);
    expect(model.percent).toBeCloseTo(100);
  });
});
