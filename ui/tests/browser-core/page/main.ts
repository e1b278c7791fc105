// The test page: the real HTTP binding and provider clients, driven by the runner through
// `window.__e2e`. Everything it sends goes through the bridge to the core.
import { fetch } from '$desktop/http';
import {
  listOllamaModels,
  modelProfileFor,
  providerClientFor,
  type ProviderConfig,
  type ProviderRequest,
} from '$engine/providers';

interface Chunk {
  at: number;
  text: string;
}

interface StreamRun {
  status?: number;
  chunks: Chunk[];
  done: boolean;
  error?: { name: string; message: string };
  abortedAt?: number;
}

const runs: StreamRun[] = [];
const controllers: AbortController[] = [];

/** Starts reading `url` chunk by chunk; answers the run's index at once. */
function startStream(url: string): number {
  const run: StreamRun = { chunks: [], done: false };
  const controller = new AbortController();
  const index = runs.push(run) - 1;
  controllers.push(controller);
  void (async () => {
    try {
      const response = await fetch(url, { signal: controller.signal });
      run.status = response.status;
      const reader = response.body!.getReader();
      const decoder = new TextDecoder();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        run.chunks.push({ at: performance.now(), text: decoder.decode(value, { stream: true }) });
      }
      run.done = true;
    } catch (e) {
      const err = e as Error;
      run.error = { name: err?.name ?? 'Error', message: err?.message ?? String(e) };
    }
  })();
  return index;
}

function abortStream(index: number): void {
  runs[index].abortedAt = performance.now();
  controllers[index].abort();
}

const request: ProviderRequest = {
  system: 'You rewrite e-mails.',
  messages: [{ role: 'user', content: 'Tell the team the report is ready.' }],
  maxTokens: 256,
  sampling: { temperature: 0.3, topP: 0.9 },
  profile: modelProfileFor('openai', 'gpt-4o'),
};

/** One provider client's whole answer, with the deltas it reported on the way. */
async function runProvider(config: ProviderConfig) {
  const deltas: string[] = [];
  try {
    const result = await providerClientFor(config.provider)(
      { ...request, profile: modelProfileFor(config.provider, config.model) },
      config,
      (text) => deltas.push(text),
    );
    return { deltas, result };
  } catch (e) {
    const err = e as { code?: string; message?: string };
    return { deltas, error: { code: err?.code, message: err?.message ?? String(e) } };
  }
}

declare global {
  interface Window {
    __e2e: unknown;
  }
}

window.__e2e = { runs, startStream, abortStream, runProvider, listOllamaModels };
document.querySelector('main')!.dataset.e2eReady = 'true';
