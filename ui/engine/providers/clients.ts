// The client that speaks a provider's wire format.
import { streamClaude } from './claude';
import { streamGemini } from './gemini';
import { streamOllama } from './ollama';
import { streamOpenAiCompatible } from './openai';
import type { ProviderClient } from './types';

export function providerClientFor(provider: string): ProviderClient {
  switch (provider) {
    case 'ollama':
      return streamOllama;
    case 'claude':
      return streamClaude;
    case 'gemini':
      return streamGemini;
    default:
      return streamOpenAiCompatible;
  }
}
