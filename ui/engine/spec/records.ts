// The records of one writing request: what goes into spec building and the
// resolved spec that every later stage reads. Specs are plain values and are
// never changed in place; a pass that needs other values copies the spec.

import type { Kit, LearnedInput, LengthPresets, Salutation, SettingsProfile } from './neighbours';

export type Task =
  'generate' | 'rewrite' | 'grammar' | 'summarize' | 'reply' | 'translate' | 'revise' | 'custom';

export type Tone = 'professional' | 'casual' | 'neutral' | 'funny' | 'slang';
export type Register = Tone;
export type FormatChoice = 'email' | 'chat' | 'bullets' | 'paragraph';
export type FormatKind = 'free' | FormatChoice;
export type LengthPreset = keyof LengthPresets;
export type StyleChip = 'persuasive' | 'empathetic' | 'confident' | 'humble';
export type EmojiChoice = 'none' | 'few' | 'many';
export type Creativity = 'conservative' | 'balanced' | 'creative';
export type SourceKind = 'selection' | 'reply' | 'file' | 'previous_output';
export type Address = 'formal' | 'informal';

export const defaultLengthPresets: Readonly<LengthPresets> = Object.freeze({
  short: 50,
  medium: 150,
  long: 400,
  xlong: 800,
});

export interface Recipe {
  name: string;
  instruction: string;
}

export interface SourceText {
  text: string;
  kind: SourceKind;
  /** In a spec: the detected language's name. */
  language?: string;
}

export interface ContextItem {
  label: string;
  text: string;
}

/** A writing style as prompts use it. */
export interface CustomStyle {
  name: string;
  samples: string;
  cards?: { language: string; card: string }[];
  card?: string;
  corrections?: string[];
  byDefault?: boolean;
  cardLanguage?: string;
  otherLanguage?: string;
}

export interface GenerationOptions {
  tone?: Tone;
  toneSource?: 'explicit' | 'context';
  format?: FormatChoice;
  length?: { preset?: LengthPreset; words?: number };
  style?: StyleChip;
  makeFunny?: boolean;
  keepOriginal?: boolean;
  keepFormatting?: boolean;
  emoji?: EmojiChoice;
  language?: string;
  readingLevel?: string;
  customStyle?: CustomStyle;
  creativity?: Creativity;
  humanize?: 'typed' | 'option';
}

/** A recipient as the prompt parser builds it; a blank name is dropped. */
export interface InputRecipient {
  name: string;
  nickname?: string;
  role?: string;
  tone?: string;
  language?: string;
  familyName?: string;
  salutation?: Salutation;
}

export interface GenerationInput {
  task: Task;
  taskInferred?: boolean;
  mode?: 'check';
  recipe?: Recipe;
  instruction: string;
  source?: SourceText;
  extraContext?: ContextItem[];
  options?: GenerationOptions;
  recipients?: InputRecipient[];
  variantInstruction?: string;
  notes: string[];
  learned?: LearnedInput;
}

export interface GenerationContext {
  profile?: Partial<SettingsProfile>;
  appContext?: string;
  appName?: string;
  lengthPresets?: Partial<LengthPresets>;
  /** null: no kit; absent: the AI service loads the current kit first. */
  kit?: Kit | null;
}

/** The flat request of the plain entry points. */
export interface GenerationRequest {
  task?: string;
  taskInstruction?: string;
  prompt?: string;
  replyContext?: string;
  tone?: string;
  toneSource?: 'explicit' | 'context';
  context?: string;
  format?: string;
  maxWords?: number;
  lengthPreset?: string;
  style?: string;
  makeFunny?: boolean;
  keepOriginal?: boolean;
  keepFormatting?: boolean;
  emojiUsage?: EmojiChoice;
  targetLanguage?: string;
  readingLevel?: string;
  customStyleSamples?: string;
  customStyleName?: string;
  creativity?: string;
  humanize?: boolean;
  recipients?: InputRecipient[];
  extraContext?: ContextItem[];
  variantInstruction?: string;
  profile?: Partial<SettingsProfile>;
  modelOverride?: string;
}

export interface OutputLanguage {
  name: string;
  code: string;
  reason: 'explicit' | 'recipient' | 'profile' | 'source' | 'instruction' | 'default';
}

export interface SpecFormat {
  kind: FormatKind;
  subject: boolean;
  greeting: boolean;
  signoff?: string;
  paragraphCount?: [number, number];
  bulletCount?: [number, number];
  sentenceCount?: [number, number];
  keepSourceStructure?: true;
}

export interface SpecLength {
  mode: 'none' | 'absolute' | 'relative' | 'matchSource' | 'ratioOfSource';
  target?: number;
  min?: number;
  max?: number;
  check: 'none' | 'soft' | 'hard';
  ceiling?: true;
}

export interface SpecVoice {
  register: Register;
  registerNote?: string;
  style?: StyleChip;
  humor: 'none' | 'light' | 'full';
  readingLevel?: string;
  customStyle?: CustomStyle;
  applies: boolean;
}

export interface SpecRecipient {
  name: string;
  callName: string;
  role?: string;
  familyName?: string;
  salutation?: Salutation;
}

export interface SpecAuthor {
  name?: string;
  firstName?: string;
  role?: string;
}

export interface SpecVariant {
  index: number;
  axis: string;
  title: string;
  description: string;
}

export interface AppliedKit {
  kit: Kit;
  rules: string[];
  facts: string[];
  signature?: string;
  appCategory?: string;
  appName?: string;
  checks: { terms: boolean; address: boolean };
}

export interface WritingSpec {
  task: Task;
  recipe?: Recipe;
  instruction: string;
  source?: SourceText;
  extraContext: ContextItem[];
  outputLanguage: OutputLanguage;
  format: SpecFormat;
  length: SpecLength;
  voice: SpecVoice;
  emoji: { min: number; max: number; keepSource?: boolean };
  recipients: SpecRecipient[];
  author: SpecAuthor;
  preserve: { keepOriginal: boolean; keepFormatting: boolean; strictNoNewFacts: boolean };
  rules: { noDashes: boolean; bannedWords: boolean; contractions: boolean };
  sampling: { creativity: Creativity };
  address?: Address;
  humanize?: true;
  variant?: SpecVariant;
  learned?: { notes: string[]; noExclamation?: true };
  kit?: AppliedKit;
}
