// Records of the settings, library, learning and company-kit subsystems, in the
// shape the writing engine reads them. Their owners may move them to their own
// folders later; the engine only reads these records and never changes them.

/** The user's profile as the settings store holds it. */
export interface SettingsProfile {
  firstName: string;
  lastName: string;
  position: string;
  mainLanguage: string;
  nativeLanguage: string;
  targetLanguage: string;
  replyLanguage: 'message' | 'mine';
}

/** Word counts of the length chips. */
export interface LengthPresets {
  short: number;
  medium: number;
  long: number;
  xlong: number;
}

export type Salutation = 'ms' | 'mr' | 'first';

/** The fields of a contact that become a recipient of a request. */
export interface Contact {
  name: string;
  family_name?: string | null;
  nickname?: string | null;
  position?: string | null;
  tone?: string | null;
  language?: string | null;
  salutation?: string | null;
}

export interface StyleCard {
  style_id: number;
  /** Lower-case code, "" for the card without a language. */
  language: string;
  card: string;
  stale: boolean;
  sample_words: number;
  /** Milliseconds since the Unix epoch. */
  updated_at: number;
}

export interface WritingStyle {
  id: number;
  name: string;
  /** The user's samples, separated by lines of "---". */
  samples: string;
  is_protected: boolean;
  card: string | null;
  card_stale: boolean;
  /** JSON text of a list of {kind, text?}, or null. */
  corrections: string | null;
  cards: StyleCard[];
}

export type LearnedNoteKind = 'noSignoff' | 'noGreeting' | 'noExclamation' | 'wordSwap';

export interface LearnedNote {
  kind: LearnedNoteKind;
  text: string;
}

/** The learned preferences that apply to one request, as the overlay hands them on. */
export interface LearnedInput {
  notes: LearnedNote[];
  noExclamation?: true;
}

/** What the learning engine's selection of preferences answers for one request. */
export interface LearnedSelection {
  input: LearnedInput;
  length?: keyof LengthPresets;
  checkSkip: string[];
  applied: unknown[];
}

export type KitAddress = 'formal' | 'informal' | 'follow';

export interface KitLanguage {
  /** Lower-case code whose first part has two or three letters. */
  language: string;
  address: KitAddress;
  /** May hold the placeholder "{name}" for the recipient's name. */
  greeting: string | null;
  closing: string | null;
}

export interface KitTerm {
  id: number | null;
  kind: 'avoid' | 'prefer';
  phrase: string;
  /** Always set for "prefer", optional for "avoid". */
  replacement: string | null;
}

export interface KitSignature {
  id: number | null;
  name: string;
  /** A language code, or null for any language. */
  language: string | null;
  app_category: 'email' | 'support' | null;
  content: string;
  is_default: boolean;
}

export interface KitFact {
  id: number | null;
  title: string;
  content: string;
}

/** The company kit; its lists are in the kit's own order. */
export interface Kit {
  name: string;
  version: number;
  source: 'own' | 'imported';
  locked: boolean;
  voice: string;
  languages: KitLanguage[];
  terms: KitTerm[];
  signatures: KitSignature[];
  facts: KitFact[];
}
