import { describe, expect, it } from 'vitest';
import { detectGermanAddress, findSigner, looksLikeMessage, readsLikeReply } from './messages';

describe('looksLikeMessage', () => {
  it.each([
    ['Hi Ben, can we meet Friday?', true],
    ['Sehr geehrte Frau Weber, anbei der Bericht.', true],
    ['Good morning team', true],
    ['The quarterly numbers are in.\nBest,\nAnna', true],
    ['Numbers in.\nBest', false],
    ['Is this final', false],
    ['Is this final?', true],
    ['The plan works for your team now', true],
    ['The plan works for us', false],
    ['Hiking is fun and healthy', false],
    ['   ', false],
  ])('%j → %s', (text, expected) => {
    expect(looksLikeMessage(text)).toBe(expected);
  });
});

describe('readsLikeReply', () => {
  const selection = 'Hi Ben, can we meet Friday?';
  it.each([
    ['tell him yes', selection, 'browser', true],
    ['make it friendlier', selection, 'browser', false],
    ['tell him yes', 'Quarterly figures for the board', 'Email', true],
    ['tell him yes', 'Quarterly figures for the board', 'browser', false],
    ['tell him yes', '   ', 'email', false],
    ['', selection, 'email', false],
  ])('%j on %j in %s → %s', (note, text, category, expected) => {
    expect(readsLikeReply(note, text, category)).toBe(expected);
  });
});

describe('detectGermanAddress', () => {
  it.each([
    ['Können Sie mir das schicken?', 'formal'],
    ['Sie kommen morgen.', undefined],
    ['Danke. Sie sind toll', undefined],
    ['Kannst du mir das schicken? Danke dir', 'informal'],
    ['> Kannst du das machen?\n> Danke dir\nGerne sende ich Ihnen das.', 'formal'],
    ['Hallo,\nSie wissen ja', undefined],
    ['wie geht es sie', undefined],
    ['Wie geht es Ihnen und dir?', undefined],
  ])('%j → %j', (text, expected) => {
    expect(detectGermanAddress(text)).toBe(expected);
  });
});

describe('findSigner', () => {
  it.each([
    ['Hi Ben,\nsee you soon.\nThanks, Anna', 'Anna'],
    ['Hi Ben,\nthe draft is attached.\nBest regards\nAnna Weber', 'Anna Weber'],
    ['Hallo,\nanbei.\nViele Grüße,\nDr. Anna Weber\n\n', 'Dr. Anna Weber'],
    ['Hi,\r\nthe draft.\r\nCheers!\r\nJean-Luc\r\n', 'Jean-Luc'],
    ['See you there\n\nAnna', 'Anna'],
    ['Best regards\nanna weber', undefined],
    ['Hi Ben\nsee you\nAnna', undefined],
    ['Hi Ben, done.', undefined],
    ['', undefined],
  ])('%j → %j', (message, expected) => {
    expect(findSigner(message)).toBe(expected);
  });

  it('looks for a closing line only in the last five lines', () => {
    const lines = ['Hi', 'Best regards', 'Anna Weber', 'one', 'two', 'three', 'four'];
    expect(findSigner(lines.join('\n'))).toBeUndefined();
    expect(findSigner(lines.slice(0, 6).join('\n'))).toBe('Anna Weber');
  });
});
