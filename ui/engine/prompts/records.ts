// The record every prompt builder answers. The message and sampling shapes are those of
// the provider request.
import type { PromptMessage, Sampling } from '../providers/types';

export type { PromptMessage, Sampling };

export type Tier = 'small' | 'medium' | 'large';

export interface PromptRecord {
  /** The system prompt, lines joined by a line feed. */
  system: string;
  /** Few-shot pairs (small tier only), then exactly one user message, always last. */
  messages: PromptMessage[];
  maxTokens: number;
  sampling: Sampling;
  tier: Tier;
  /** The six hexadecimal digits in the markers of the user message. */
  nonce: string;
}
