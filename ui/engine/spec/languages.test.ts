import { describe, expect, it } from 'vitest';
import {
  countWords,
  detectLanguage,
  findLanguage,
  languageCode,
  languageName,
  languageTable,
  resolveLanguage,
  sameLanguage,
  tokensPerWord,
} from './languages';

describe('language table', () => {
  it('holds 28 languages whose aliases begin with the name and code and never repeat', () => {
    expect(languageTable).toHaveLength(28);
    const seen = new Set<string>();
    for (const language of languageTable) {
      expect(language.aliases.slice(0, 2)).toEqual([language.name.toLowerCase(), language.code]);
      for (const alias of language.aliases) {
        expect(seen.has(alias), alias).toBe(false);
        seen.add(alias);
      }
    }
  });
});

describe('findLanguage', () => {
  it.each([
    ['  Français ', 'fr'],
    ['bahasa indonesia', 'id'],
    ['Deutsch', 'de'],
    [' GERMAN ', 'de'],
    ['中文', 'zh'],
    ['pt-BR', undefined],
    ['Deutsch (Schweiz)', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('%j → %s', (text, code) => {
    expect(findLanguage(text)?.code).toBe(code);
  });
});

describe('resolveLanguage, languageCode, languageName', () => {
  it.each([
    ['Hungarian', { name: 'Hungarian', code: 'hungarian' }],
    ['mandarin', { name: 'Chinese', code: 'zh' }],
    ['klingon', { name: 'Klingon', code: 'klingon' }],
    ['pt-BR', { name: 'Pt-BR', code: 'pt-br' }],
    [' español ', { name: 'Spanish', code: 'es' }],
  ])('resolveLanguage(%j)', (text, expected) => {
    expect(resolveLanguage(text)).toEqual(expected);
  });

  it.each([
    ['de', 'de'],
    ['de-AT', 'de'],
    ['de_ch', 'de'],
    ['German', 'de'],
    ['deutsch', 'de'],
    ['pt-BR', 'pt'],
    ['pt_BR', 'pt'],
    ['tlh', 'tlh'],
    [' Xx-YY ', 'xx-yy'],
    ['   ', undefined],
    [null, undefined],
  ])('languageCode(%j) → %j', (text, code) => {
    expect(languageCode(text)).toBe(code);
  });

  it('languageName names a known language in English and leaves others unchanged', () => {
    expect(languageName('deutsch')).toBe('German');
    expect(languageName('Elvish')).toBe('Elvish');
  });
});

describe('sameLanguage and tokensPerWord', () => {
  it.each([
    ['no', 'da', true],
    ['sv', 'no', true],
    ['id', 'ms', true],
    ['pt', 'es', false],
    ['de', 'de-AT', true],
    ['German', 'Deutsch', true],
    ['', '', false],
  ])('sameLanguage(%j, %j) is %s', (a, b, same) => {
    expect(sameLanguage(a, b)).toBe(same);
  });

  it.each([
    ['en', 1.4],
    ['de', 2],
    ['uk', 2.5],
    ['ja', 3],
    ['zh-CN', 3],
    ['xx', 2],
  ])('tokensPerWord(%j) = %d', (code, value) => {
    expect(tokensPerWord(code)).toBe(value);
  });
});

describe('detectLanguage', () => {
  it.each([
    ['', 'und', 'Unknown'],
    ['   \n\t', 'und', 'Unknown'],
    ['12 345 -- !!', 'und', 'Unknown'],
    ['ok', 'und', 'und'],
  ])('undetermined: %j', (text, code, name) => {
    expect(detectLanguage(text)).toEqual({ code, name, confidence: 0 });
  });

  it.each([
    ['Hallo, wie geht es dir? Ich hoffe, alles ist gut.', 'de', 0.35 + (0.65 * 5) / 6],
    ['Thanks!', 'en', 0.225],
    ['Hej, tak for i dag', 'en', (0.35 * 2) / 3],
    ['こんにちは世界', 'ja', 1],
    ['Привет, как дела? Всё хорошо.', 'ru', 1],
    ['Привіт, як справи? Усе добре, дякую і їм.', 'uk', 1],
    ['שלום עולם', 'he', 1],
    ['Γεια σου κόσμε', 'el', 1],
    ['สวัสดีครับ', 'th', 1],
    ['नमस्ते दुनिया', 'hi', 1],
    ['안녕하세요 세계', 'ko', 1],
    ['你好世界', 'zh', 1],
    ['مرحبا بك في المدينة', 'ar', 1],
    ['این یک کتاب پر از چیز است', 'fa', 1],
  ])('%j is %s with confidence %d', (text, code, confidence) => {
    const result = detectLanguage(text);
    expect(result.code).toBe(code);
    expect(result.confidence).toBeCloseTo(confidence, 6);
    expect(result.name).toBe(languageTable.find((l) => l.code === code)!.name);
  });

  it('lets kana above a tenth of the letters make a Chinese-looking text Japanese', () => {
    expect(detectLanguage('我们今天去学校吃饭了的').code).toBe('zh');
    expect(detectLanguage('我们今天学校でした').code).toBe('ja');
  });

  it('scores ç for French and Portuguese at once', () => {
    // Only the letter scores: French 0.4 beats Portuguese 0.3.
    const result = detectLanguage('ç');
    expect(result.code).toBe('fr');
    expect(result.confidence).toBeCloseTo(0.35 * (0.4 / 3) + 0.65 * (0.1 / 0.4) * (1 / 6), 6);
  });

  it('takes a Cyrillic share of exactly 0.3 to the Latin branch', () => {
    // 7 Latin letters, 3 Cyrillic: share 0.3 is not above 0.3.
    expect(detectLanguage('the cat да').code).toBe('en');
  });

  it('is undetermined when Latin letters are below half and no script wins', () => {
    expect(detectLanguage('ab где').code).toBe('ru');
    // Latin 0.4, Cyrillic 0.3, Greek 0.3: no share is high enough.
    expect(detectLanguage('abcd где αβγ')).toEqual({ code: 'und', name: 'Unknown', confidence: 0 });
    // Scripts outside the ten count for none.
    expect(detectLanguage('ⵜⵉⴼⵉⵏⴰⵖ')).toEqual({ code: 'und', name: 'Unknown', confidence: 0 });
  });

  it('normalises to NFC first, so decomposed letters score', () => {
    expect(detectLanguage('Stra\u00dfe und Gru\u0308\u00dfe').code).toBe('de');
  });

  it('reads a long mixed text without failing', () => {
    const text = 'Hello there, how are you today? '.repeat(7000);
    expect(text.length).toBeGreaterThan(200_000);
    expect(detectLanguage(text)).toMatchObject({ code: 'en' });
  });
});

describe('countWords', () => {
  it.each([
    ['', 0],
    ['   ', 0],
    ['Hello world 你好世界', 4],
    ['你', 1],
    ['你好', 1],
    ['你好吗', 2],
    ['-- ... !!', 0],
    ['e-mail', 1],
    ['Hello, world!  How are you?', 5],
    ['안녕하세요', 3],
    ['Room 101', 2],
  ])('%j has %d words', (text, words) => {
    expect(countWords(text)).toBe(words);
  });
});
