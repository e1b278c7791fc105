// The page is rendered in the web view only: no server, no prerendered documents.
export const ssr = false;
export const prerender = false;
