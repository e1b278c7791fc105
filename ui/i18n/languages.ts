export const LANGUAGES = [
  { code: 'en', label: 'English' },
  { code: 'es', label: 'Español' },
  { code: 'fr', label: 'Français' },
  { code: 'de', label: 'Deutsch' },
  { code: 'it', label: 'Italiano' },
  { code: 'pt', label: 'Português (Brasil)' },
  { code: 'tr', label: 'Türkçe' },
  { code: 'ar', label: 'العربية' },
  { code: 'ja', label: '日本語' },
  { code: 'ko', label: '한국어' },
  { code: 'zh', label: '简体中文' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export const DEFAULT_LANGUAGE: LanguageCode = 'en';

const codes = new Set<string>(LANGUAGES.map((l) => l.code));
const rightToLeft = new Set<string>(['ar']);

export function localeTag(code: string): string {
  if (code === 'pt') return 'pt-BR';
  if (code === 'zh') return 'zh-CN';
  return code;
}

export function isRightToLeft(code: string): boolean {
  return rightToLeft.has(code);
}

/** Any text to one of the eleven codes; an underscore does not separate a region. */
export function normalizeLanguage(value: unknown): LanguageCode {
  if (typeof value !== 'string' || value.trim() === '') return DEFAULT_LANGUAGE;
  const code = value.trim().toLowerCase().split('-')[0];
  return codes.has(code) ? (code as LanguageCode) : DEFAULT_LANGUAGE;
}

/** English names of the writing languages with their ISO 639 codes. */
export const writingLanguageCodes: Readonly<Record<string, string>> = {
  Arabic: 'ar',
  Bengali: 'bn',
  Bulgarian: 'bg',
  Chinese: 'zh',
  Croatian: 'hr',
  Czech: 'cs',
  Danish: 'da',
  Dutch: 'nl',
  English: 'en',
  Estonian: 'et',
  Filipino: 'fil',
  Finnish: 'fi',
  French: 'fr',
  German: 'de',
  Greek: 'el',
  Gujarati: 'gu',
  Hebrew: 'he',
  Hindi: 'hi',
  Hungarian: 'hu',
  Icelandic: 'is',
  Indonesian: 'id',
  Italian: 'it',
  Japanese: 'ja',
  Kannada: 'kn',
  Korean: 'ko',
  Latvian: 'lv',
  Lithuanian: 'lt',
  Malay: 'ms',
  Malayalam: 'ml',
  Marathi: 'mr',
  Norwegian: 'no',
  Persian: 'fa',
  Polish: 'pl',
  Portuguese: 'pt',
  Punjabi: 'pa',
  Romanian: 'ro',
  Russian: 'ru',
  Serbian: 'sr',
  Slovak: 'sk',
  Slovenian: 'sl',
  Spanish: 'es',
  Swahili: 'sw',
  Swedish: 'sv',
  Tamil: 'ta',
  Telugu: 'te',
  Thai: 'th',
  Turkish: 'tr',
  Ukrainian: 'uk',
  Urdu: 'ur',
  Vietnamese: 'vi',
};

export const writingLanguageNames: readonly string[] = Object.keys(writingLanguageCodes).sort(
  (a, b) => (a < b ? -1 : a > b ? 1 : 0),
);

const displayNames = new Map<string, Intl.DisplayNames | null>();

function displayNamesFor(locale: string): Intl.DisplayNames | null {
  if (!displayNames.has(locale)) {
    try {
      displayNames.set(locale, new Intl.DisplayNames([locale], { type: 'language' }));
    } catch {
      displayNames.set(locale, null);
    }
  }
  return displayNames.get(locale) ?? null;
}

/** A writing language's English name in the given locale; the English name when none is known. */
export function languageDisplayName(name: string, locale: string): string {
  const code = writingLanguageCodes[name];
  if (!code) return name;
  let result: string | undefined;
  try {
    result = displayNamesFor(locale)?.of(code);
  } catch {
    result = undefined;
  }
  if (!result || result === code) return name;
  return result.charAt(0).toLocaleUpperCase(locale) + result.slice(1);
}

export const writingLanguageName = languageDisplayName;
