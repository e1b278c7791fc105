// What every provider client takes and answers.
import type { HttpFetch } from '$desktop/http';
import type { ModelProfile, ProviderConfig } from './config';

export interface PromptMessage {
  role: 'user' | 'assistant';
  content: string;
}

export interface Sampling {
  temperature: number;
  topP: number;
  seed?: number;
}

export interface ProviderRequest {
  system: string;
  messages: PromptMessage[];
  maxTokens: number;
  sampling: Sampling;
  stop?: string[];
  profile: ModelProfile;
  json?: { name: string; schema?: Record<string, unknown> };
}

export type FinishReason = 'stop' | 'length' | 'refusal' | 'other';

export interface ProviderResult {
  text: string;
  finishReason: FinishReason;
  model: string;
  usage?: { in?: number; out?: number };
  thinkingChars?: number;
  serverMs?: { load?: number; prompt?: number; gen?: number };
}

export type ProviderClient = (
  request: ProviderRequest,
  config: ProviderConfig,
  onDelta: (text: string) => void,
  signal?: AbortSignal | null,
  http?: HttpFetch,
) => Promise<ProviderResult>;

export type { HttpFetch };
