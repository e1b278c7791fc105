import { describe, expect, it } from 'vitest';
import {
  asksToChangeText,
  authorName,
  briefAsksQuestion,
  documentRequest,
  extractSayText,
  frameMessageBrief,
  hasNegation,
  interpretAnswer,
  isDeclineNote,
  isQuestion,
  isReplyInstruction,
  isShortMessageBrief,
  recipientNames,
  remindSentence,
  stripVocative,
  writeVerbPattern,
  type BriefSpec,
} from './brief';

function spec(
  instruction: string,
  recipients: string[] = [],
  more: Partial<BriefSpec> = {},
): BriefSpec {
  return {
    task: 'generate',
    instruction,
    recipients: recipients.map((name) => ({ name, callName: name.split(' ')[0] })),
    author: { name: 'Ben Miller', firstName: 'Ben' },
    preserve: { keepOriginal: false },
    ...more,
  };
}

describe('isQuestion', () => {
  it.each([
    ['are you free', true],
    ['is late', false],
    ['wann kommst du', true],
    ['hast du Zeit', true],
    ['hast Zeit', false],
    ['¿vienes?', true],
    ['He said "really?"', true],
    ['really? 🙂', true],
    ['really?!', false],
    ['ok? 👍🏽', true],
    ['see you (soon?)', true],
    ['真的吗？', true],
    ['هل أنت بخير؟', true],
    ['Yarın geliyor musun', true],
    ['geliyor mu.', true],
    ['what time works', true],
    ["what's up", false],
    ['  ,- how about Friday', true],
    ['o que achas', true],
    ['ne zaman geliyorsun', true],
    ['Sounds good to me.', false],
    ['', false],
  ])('%j → %s', (text, expected) => {
    expect(isQuestion(text)).toBe(expected);
  });

  it('tries only the English words when the text is confidently English', () => {
    // "wie" opens a German or Dutch question, but this text reads as English.
    expect(isQuestion('wie is this the thing that you and I have for the team')).toBe(false);
    expect(isQuestion('wie geht es')).toBe(true);
  });
});

describe('names', () => {
  it.each([
    [{ firstName: 'Ben', name: 'Ben Miller' }, 'Ben'],
    [{ name: 'Ben Miller' }, 'Ben Miller'],
    [{ firstName: '  ' }, 'the user'],
    [{}, 'the user'],
  ])('authorName(%j) → %s', (author, expected) => {
    expect(authorName({ author })).toBe(expected);
  });

  it.each([
    [[], ''],
    [['Anna'], 'Anna'],
    [['Anna', 'Ben'], 'Anna and Ben'],
    [['Anna', 'Ben', 'Cleo'], 'Anna, Ben and Cleo'],
  ])('recipientNames(%j) → %j', (names, expected) => {
    expect(recipientNames({ recipients: names.map((name) => ({ name, callName: '' })) })).toBe(
      expected,
    );
  });
});

describe('the shape of a brief', () => {
  it.each([
    ['write an email to Anna', true],
    ['a short poem about cats', true],
    ['draft a press release for Monday', true],
    ['draft the press release for Monday', false],
    ['send the report to Anna', false],
    ['can you send the report?', false],
    ['reply to her email', false],
    ['lunch tomorrow?', false],
  ])('documentRequest(%j) → %s', (text, expected) => {
    expect(documentRequest(text)).toBe(expected);
  });

  it.each([
    ['write an email', true],
    ['please draft a note', true],
    ['Bitte schreibe eine Mail', true],
    ['writer block', false],
    ['rewrite this', false],
  ])('writeVerbPattern(%j) → %s', (text, expected) => {
    expect(writeVerbPattern(text)).toBe(expected);
  });

  it.each([
    ['running late', true],
    ['write an email to Anna', false],
    ['an email about the offsite', false],
    ['email or call?', true],
    ['   ', false],
  ])('isShortMessageBrief(%j) → %s', (text, expected) => {
    expect(isShortMessageBrief(text)).toBe(expected);
  });

  const anna = [{ name: 'Anna Weber', callName: 'Annie' }];
  it.each([
    ['Anna, running late', 'running late'],
    ['annie: running late', 'running late'],
    ['Anna Weber! see you', 'see you'],
    ['Anna running late', 'running late'],
    ['Annabel is late', 'Annabel is late'],
    ['Anna,   ', 'Anna,   '],
    ['Anna', 'Anna'],
  ])('stripVocative(%j) → %j', (text, expected) => {
    expect(stripVocative(text, anna)).toBe(expected);
  });

  it('asks a question only when the brief without the vocative does', () => {
    expect(briefAsksQuestion(spec('Anna, lunch tomorrow?', ['Anna']))).toBe(true);
    expect(briefAsksQuestion(spec('Anna, lunch tomorrow', ['Anna']))).toBe(false);
  });
});

describe('short notes', () => {
  it.each([
    ['say yes', 'yes'],
    ['please tell him that it works', 'it works'],
    ['tell the team: I am out', 'I am out'],
    ['let them know we are in', 'we are in'],
    ['sag Bescheid, dass ich komme', 'ich komme'],
    ['sag ihm Bescheid', 'Bescheid'],
    ['sag ihr, dass ich komme', 'ich komme'],
    ['say that', 'that'],
    ['sayonara', undefined],
    ['tell himself off', undefined],
    ['say   ', undefined],
    ['just   say,  ok  ', 'ok'],
  ])('extractSayText(%j) → %j', (note, expected) => {
    expect(extractSayText(note)).toBe(expected);
  });

  it.each([
    ['yes but only after 5', 'Ben agrees, but proposes only after 5 instead'],
    ['yes, but only if "Anna" joins!', "Ben agrees, with this condition: only if 'Anna' joins"],
    ['ok', 'Ben agrees (says yes)'],
    ['Sounds good!', 'Ben agrees (says yes)'],
    ['no problem', 'Ben agrees (says yes)'],
    ['nein', 'Ben says no'],
    ['nö', 'Ben says no'],
    ['no thanks', 'Ben declines'],
    ['sag ab', 'Ben declines'],
    ['politely decline it', 'Ben declines'],
    ['not today, maybe Friday', 'Ben says today does not work for them; maybe Friday'],
    [
      'nicht heute; vielleicht Freitag, oder Montag',
      'Ben says heute does not work for them; vielleicht Freitag, oder Montag',
    ],
    ['not this weekend', 'Ben says this weekend does not work for them'],
    ['push the call to next week', 'Ben proposes moving the call to next week'],
    ["let's move it to Friday", 'Ben proposes moving it to Friday'],
    ['das Meeting auf Freitag verschieben', 'Ben proposes moving das Meeting to Freitag'],
    ['verschieb es auf morgen', 'Ben proposes moving it to morgen'],
    ['move it to the other room', undefined],
    ['thanks for the update', undefined],
    ['', undefined],
    ['yes ' + 'more '.repeat(11), 'Ben agrees (says yes)'],
    ['yes ' + 'more '.repeat(12), undefined],
  ])('interpretAnswer(%j) → %j', (note, expected) => {
    expect(interpretAnswer(note, 'Ben')).toBe(expected);
  });

  it.each([
    ['yes but only\nafter 5', undefined],
    ['yes but\nonly after 5', 'Ben agrees, but proposes only after 5 instead'],
    ['not today,\nmaybe Friday', undefined],
    ['push the call\nto next week', undefined],
    ['yes   but    only after 5', 'Ben agrees, but proposes only after 5 instead'],
  ])('reads a note of one line only: %j → %j', (note, expected) => {
    expect(interpretAnswer(note, 'Ben')).toBe(expected);
  });

  it.each([
    ['no', true],
    ['say no thanks', true],
    ['nope, not this time', true],
    ['no problem', false],
    ['not sure yet', false],
    ['yes', false],
    ['no ' + 'word '.repeat(12), false],
  ])('isDeclineNote(%j) → %s', (note, expected) => {
    expect(isDeclineNote(note)).toBe(expected);
  });

  it.each([
    ["I can't make it", true],
    ['I don’t know', true],
    ['leider keine Zeit', true],
    ['unfortunately busy', true],
    ['I will pass on that', true],
    ['nothing wrong', false],
    ['knot here', false],
  ])('hasNegation(%j) → %s', (text, expected) => {
    expect(hasNegation(text)).toBe(expected);
  });

  it.each([
    ['remind them about the deadline.', 'Anna', 'In it, Ben reminds Anna about the deadline.'],
    [
      'please remind everyone to bring "laptops"',
      '',
      "In it, Ben reminds the reader to bring 'laptops'.",
    ],
    ['erinnere sie an das Meeting', 'Anna', 'In it, Ben reminds Anna about das Meeting.'],
    [
      'erinnere das Team daran, dass morgen frei ist',
      '',
      'In it, Ben reminds the reader that morgen frei ist.',
    ],
    ['remind about', '', undefined],
    ['reminder about lunch', '', undefined],
  ])('remindSentence(%j)', (note, names, expected) => {
    expect(remindSentence(note, 'Ben', names)).toBe(expected);
  });
});

describe('frameMessageBrief', () => {
  it.each([
    [
      spec("tell the team I'm running late"),
      {
        mode: 'says',
        frame: `Message from Ben to the team. What Ben says in it: "I'm running late"`,
      },
    ],
    [
      spec('tell everyone we ship today'),
      { mode: 'says', frame: `Message from Ben to everyone. What Ben says in it: "we ship today"` },
    ],
    [
      spec('running late', ['Anna']),
      { mode: 'says', frame: `Message from Ben to Anna. What Ben says in it: "I'm running late"` },
    ],
    [
      spec('Anna, say yes', ['Anna']),
      {
        mode: 'says',
        frame:
          'Message from Ben to Anna. What Ben says in it: "yes" (that is: Ben agrees (says yes))',
      },
    ],
    [
      spec('can you send the report?', ['Anna']),
      { mode: 'asks', frame: 'Message from Ben to Anna. It asks: "can you send the report?"' },
    ],
    [
      spec('ask her whether Friday works?', ['Anna']),
      {
        mode: 'asks',
        frame: 'Message from Ben to Anna. In it, Ben asks Anna whether Friday works.',
      },
    ],
    [
      spec('remind them about the deadline', ['Anna', 'Cleo']),
      {
        mode: 'says',
        frame:
          'Message from Ben to Anna and Cleo. In it, Ben reminds Anna and Cleo about the deadline.',
      },
    ],
    [
      spec('not today, maybe Friday'),
      {
        mode: 'says',
        frame:
          'Message from Ben. What it should say: "not today, maybe Friday" (that is: Ben says today does not work for them; maybe Friday)',
      },
    ],
    [
      spec('the "big" launch   is done'),
      { mode: 'says', frame: `Message from Ben. What it should say: "the 'big' launch is done"` },
    ],
    [
      spec('home, ich bin heute nicht da'),
      {
        mode: 'says',
        frame: 'Message from Ben. What it should say: "home, ich bin heute nicht da"',
      },
    ],
  ])('frames %j', (input, expected) => {
    expect(frameMessageBrief(input)).toEqual(expected);
  });

  it.each([
    ['write an email to Anna', spec('write an email to Anna')],
    ['a document request', spec('an email about the offsite')],
    ['an empty brief', spec('   ')],
    ['more than 15 words', spec('word '.repeat(16))],
    ['another task', spec('running late', [], { task: 'reply' })],
    ['keepOriginal', spec('running late', [], { preserve: { keepOriginal: true } })],
  ])('gives no frame for %s', (_, input) => {
    expect(frameMessageBrief(input)).toBeUndefined();
  });
});

describe('reply or rewrite', () => {
  it.each([
    ['make it friendlier', true],
    ['please rewrite', true],
    ['Bitte übersetze das', true],
    ['fass zusammen', true],
    ['tell him yes', false],
  ])('asksToChangeText(%j) → %s', (note, expected) => {
    expect(asksToChangeText(note)).toBe(expected);
  });

  it.each([
    ['tell him yes', true],
    ['tell Anna that I agree', true],
    ['politely decline', true],
    ['apologize to him', true],
    ['sag zu', true],
    ['höflich absagen', true],
    ['frag ob er Zeit hat', true],
    ['réponds-lui', true],
    ['dis oui', true],
    ['just ok', true],
    ['make it shorter', false],
    ['okayish', false],
    ['', false],
  ])('isReplyInstruction(%j) → %s', (note, expected) => {
    expect(isReplyInstruction(note)).toBe(expected);
  });
});
