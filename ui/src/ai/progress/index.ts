export { AiProgressOverlay, type AiProgressOverlayProps } from './AiProgressOverlay';
export { STAGES, VARIANTS, isStage, progressModel, type AiStage, type ProgressVariant } from './stages';
