// Prints benchmark figures next to their goals and floors, for scripts/bench.
// Usage: node bench/report.mjs FIGURES_FILE [--quick] < GOALS
//   FIGURES_FILE: `figure<TAB>value<TAB>unit` lines
//   GOALS: `figure<TAB>goal<TAB>floor figure` lines; a goal is a limit in the
//   figure's unit, a multiple of the floor ("1.5x") or "-"; the floor "-".
// Exits 1 when a figure is missing or misses its goal (in quick mode, whose
// library is too small for the goals to apply, only when one is missing).
import { readFileSync } from 'node:fs';

const [file, mode] = process.argv.slice(2);
const quick = mode === '--quick';
const figures = new Map();
for (const line of readFileSync(file, 'utf8').split('\n')) {
  const [name, value, unit] = line.split('\t');
  if (name && value !== undefined && value !== '') figures.set(name, { value: Number(value), unit });
}
const goals = readFileSync(0, 'utf8')
  .trim()
  .split('\n')
  .map((l) => l.split('\t'));

const rows = [['figure', 'value', 'goal', 'floor', 'ratio', '']];
const shown = new Set();
let missed = 0;
for (const [name, goal, floorName] of goals) {
  const f = figures.get(name);
  if (!f) {
    rows.push([name, 'not measured', goal === '-' ? '—' : goal, '—', '—', 'MISSED']);
    missed++;
    continue;
  }
  shown.add(name);
  const floor = figures.get(floorName);
  const ratio = floor && floor.value > 0 ? f.value / floor.value : null;
  let limit = '—';
  let met = null;
  if (goal.endsWith('x')) {
    limit = `≤ ${goal.slice(0, -1)}× floor`;
    if (ratio !== null) met = ratio <= Number(goal.slice(0, -1));
  } else if (goal !== '-') {
    limit = `≤ ${goal} ${f.unit}`;
    met = f.value <= Number(goal);
  }
  let verdict = met === null ? '' : met ? 'ok' : 'MISSED';
  if (quick && verdict) verdict = '(quick)';
  if (verdict === 'MISSED') missed++;
  rows.push([
    name,
    `${f.value} ${f.unit}`,
    limit,
    floor ? `${floor.value} ${floor.unit} (${floorName})` : '—',
    ratio === null ? '—' : `${ratio.toFixed(2)}×`,
    verdict,
  ]);
}
for (const [name, f] of figures) if (!shown.has(name)) rows.push([name, `${f.value} ${f.unit}`, '—', '—', '—', '']);

const width = (s) => [...s].length;
const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => width(r[i]))));
for (const r of rows) console.log(r.map((c, i) => c + ' '.repeat(widths[i] - width(c))).join('  ').trimEnd());
process.exit(missed ? 1 : 0);
