export type AiStage =
  | 'sending'
  | 'compiling'
  | 'saving'
  | 'sending-decision'
  | 'compiling-decision'
  | 'sending-parallel'
  | 'compiling-parallel'
  | 'analyzing-relations'
  | 'preparing'
  | 'merging'
  | 'archiving';

export type ProgressVariant = 'simple' | 'full' | 'merge';

export const STAGES: Record<AiStage, { title: string; hint: string }> = {
  sending: { title: '发送给 AI', hint: '把笔记发送给 AI 处理，内容不会保存到服务器' },
  compiling: { title: 'AI 分析全文', hint: '正在理解主题、提取关键点和标签' },
  saving: { title: '保存到本地', hint: '档案只存在你的设备上，不上传服务器' },
  'sending-decision': { title: 'AI 决策中', hint: '判断是否要合并到现有档案' },
  'compiling-decision': { title: '解析决策', hint: '正在理解 LLM 的合并建议' },
  'sending-parallel': { title: 'AI 处理中', hint: '并行执行：决策合并方案 + 抽取档案元数据' },
  'compiling-parallel': { title: 'AI 分析全文', hint: '正在解析 LLM 的决策建议和档案内容' },
  'analyzing-relations': { title: '分析关联', hint: '跟现有档案找关联(LLM-as-retriever)' },
  preparing: { title: '读取档案', hint: '读取源档案和目标档案内容' },
  merging: { title: '合并内容', hint: '从源档案提取要点，追加到目标档案末尾' },
  archiving: { title: '标记关系并归档', hint: '建立双向合并关系 + 源档案移到回收箱' },
};

export const VARIANTS: Record<
  ProgressVariant,
  { steps: AiStage[]; heading: string; timeHint: string; errorHeading: string }
> = {
  simple: {
    steps: ['sending', 'compiling', 'saving'],
    heading: 'AI 正在整理档案',
    timeHint: '通常需要 3-10 秒',
    errorHeading: 'LLM 调用失败',
  },
  full: {
    steps: ['sending-parallel', 'compiling-parallel', 'analyzing-relations', 'saving'],
    heading: 'AI 正在整理档案',
    timeHint: '通常需要 15-30 秒(决策 + 抽取 + 关联分析)',
    errorHeading: 'LLM 调用失败',
  },
  merge: {
    steps: ['preparing', 'merging', 'archiving'],
    heading: '正在合并档案',
    timeHint: '通常需要 1-2 秒(本地操作，不需要 AI)',
    errorHeading: '合并失败',
  },
};

export function isStage(value: unknown): value is AiStage {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(STAGES, value);
}

export type StepState = 'done' | 'active' | 'pending';

export interface ProgressModel {
  steps: AiStage[];
  /** Position of the current stage in the steps, -1 when there is none or it is not listed. */
  index: number;
  /** Fill of the bar in percent, 0 to 100. */
  percent: number;
  states: StepState[];
}

export function progressModel(variant: ProgressVariant, currentStep: AiStage | null, steps?: readonly AiStage[]): ProgressModel {
  const list = steps && steps.length > 0 ? [...steps] : VARIANTS[variant].steps;
  const index = currentStep ? list.indexOf(currentStep) : -1;
  // Before the first report the bar shows a sliver so it reads as started.
  const fraction = currentStep ? (index >= 0 ? (index + 1) / list.length : 0) : 0.05;
  const percent = Math.min(100, Math.max(0, fraction * 100));
  const states = list.map((_, i): StepState => (index < 0 || i > index ? 'pending' : i < index ? 'done' : 'active'));
  return { steps: list, index, percent, states };
}
