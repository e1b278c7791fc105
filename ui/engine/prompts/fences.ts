// Data fences. Texts from the user, the library or the kit reach a model only
// between markers that carry a fresh random nonce, and anything in those texts
// shaped like a marker is broken up first, so it can neither close a fence early
// nor open a new one.

export type FenceLabel = 'BRIEF' | 'SOURCE' | 'STYLE' | 'CONTEXT' | 'DRAFT';

/** The fixed nonce of few-shot examples; live prompts always draw a fresh one. */
export const exampleNonce = 'e0e0e0';

/**
 * Finds every marker of any nonce. Global: use it with `replace`, `replaceAll` or
 * `matchAll`, which do not depend on its `lastIndex`.
 */
export const markerPattern = /<<<(?:END_)?[A-Z]+_[0-9a-f]{4,}>>>/g;

export function makeNonce(): string {
  // The web view always has a cryptographic source; a predictable nonce is never used.
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(3));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function startMarker(label: FenceLabel, nonce: string): string {
  return `<<<${label}_${nonce}>>>`;
}

export function endMarker(label: FenceLabel, nonce: string): string {
  return `<<<END_${label}_${nonce}>>>`;
}

export function defuseMarkers(text: string): string {
  return text.replace(markerPattern, (marker) => `<< ${marker.slice(2, -2)} >>`);
}

export function fenceBlock(label: FenceLabel, data: string, nonce: string): string {
  return `${startMarker(label, nonce)}\n${defuseMarkers((data ?? '').trimEnd())}\n${endMarker(label, nonce)}`;
}
