import { writable } from 'svelte/store';

export interface AppState {
  isGenerating: boolean;
  error: string | null;
}

function createAppStore() {
  const { subscribe, update } = writable<AppState>({ isGenerating: false, error: null });
  return {
    subscribe,
    setGenerating: (isGenerating: boolean) => update((s) => ({ ...s, isGenerating })),
    setError: (error: string | null) => update((s) => ({ ...s, error })),
    close: () => update((s) => ({ ...s, error: null })),
  };
}

/** Shared by the page; the overlay writes it, everything else only reads. */
export const appStore = createAppStore();
