import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { Kit } from '$engine/spec/neighbours';
import {
  cleanModelOutput,
  cleanStreamPreview,
  softenExclamations,
  stripReasoning,
  trimChatFiller,
  type CleanSpec,
} from './clean';

function spec(over: Partial<CleanSpec> = {}): CleanSpec {
  return {
    task: 'rewrite',
    instruction: '',
    preserve: { keepOriginal: false },
    format: { kind: 'free', subject: false },
    author: {},
    recipients: [],
    length: {},
    outputLanguage: { code: 'en' },
    rules: { noDashes: false },
    emoji: { max: 3 },
    ...over,
  };
}

const fixture = (name: string) => readFileSync(join(__dirname, 'fixtures', name), 'utf8');

const asapKit: Kit = {
  name: 'Nordlicht',
  version: 1,
  source: 'own',
  locked: false,
  voice: '',
  languages: [],
  terms: [{ id: 1, kind: 'avoid', phrase: 'ASAP', replacement: 'so bald wie möglich' }],
  signatures: [],
  facts: [],
};

describe('realistic answers', () => {
  const cases: { name: string; spec: CleanSpec; fixes: string[] }[] = [
    {
      name: 'german-email',
      spec: spec({
        task: 'reply',
        format: { kind: 'email', subject: false, signoff: 'Tom Berger' },
        author: { name: 'Tom Berger', firstName: 'Tom' },
        recipients: [{ name: 'Anna Schmidt', callName: 'Frau Schmidt' }],
        outputLanguage: { code: 'de' },
        rules: { noDashes: true },
        emoji: { max: 0 },
        kit: {
          kit: asapKit,
          rules: [],
          facts: [],
          checks: { terms: true, address: true },
        },
      }),
      fixes: [
        'think',
        'preamble',
        'postamble',
        'fence',
        'subject',
        'greeting-pronoun',
        'signoff-name',
        'closing-comma',
        'dashes',
        'emoji',
        'kit-terms',
      ],
    },
    {
      name: 'chat-reply',
      spec: spec({
        task: 'reply',
        instruction: 'tell Anna Thursday works',
        format: { kind: 'chat', subject: false },
        author: { name: 'Tom Berger', firstName: 'Tom' },
        rules: { noDashes: true },
      }),
      fixes: ['preamble', 'chat-greeting', 'chat-signoff', 'chat-filler', 'dashes'],
    },
    {
      name: 'grammar-answer',
      spec: spec({
        task: 'grammar',
        source: {
          text: 'i think it is to late for the meeting, their is no room left. Let me know if you’d like changes.',
        },
      }),
      fixes: ['delimiter', 'quotes', 'common-errors'],
    },
  ];

  it.each(cases)('$name is cleaned with its fixes, and cleaning again changes nothing', (c) => {
    const first = cleanModelOutput(fixture(`${c.name}.txt`), c.spec);
    expect(first.text).toBe(fixture(`${c.name}.expected.txt`));
    expect(first.fixes).toEqual(c.fixes);
    const again = cleanModelOutput(first.text, c.spec);
    expect(again).toEqual({ text: first.text, fixes: [] });
  });

  it('turns CRLF answers into LF before cleaning', () => {
    const crlf = fixture('chat-reply.txt').replace(/\n/g, '\r\n');
    expect(cleanModelOutput(crlf, cases[1].spec).text).toBe(fixture('chat-reply.expected.txt'));
  });
});

describe('reasoning', () => {
  it.each([
    ['<think>plan</think>Hello', 'Hello'],
    ['<THINKING>a</THINKING> x <reasoning>b</reasoning>y', ' x y'],
    ['<think>never closed\nHello', ''],
    ['hidden plan</think>Answer', 'Answer'],
    ['a</think>b</thinking>c', 'c'],
    ['<think>a</think><think>b', ''],
    ['keep <think> here', 'keep <think> here'],
  ])('stripReasoning(%j) = %j', (input, output) => {
    expect(stripReasoning(input)).toBe(output);
  });

  it('reports an answer that is only reasoning as emptied by "think"', () => {
    expect(cleanModelOutput('<think>I should greet.</think>', spec())).toEqual({
      text: '',
      fixes: ['think'],
    });
    expect(cleanModelOutput('  <think>still thinking', spec()).fixes).toEqual(['think']);
  });

  it.each([
    ['<think>x</think>```md\nHello', 'Hello'],
    ['  <thinking>partial', ''],
    ['  Hello', 'Hello'],
  ])('cleanStreamPreview(%j) = %j', (input, output) => {
    expect(cleanStreamPreview(input)).toBe(output);
  });
});

describe('framing', () => {
  const cases: [string, string, string, string[], Partial<CleanSpec>?][] = [
    [
      'marker line',
      '<<<SOURCE_abc123>>>\nHello there\n<<<END_SOURCE_abc123>>>',
      'Hello there',
      ['delimiter'],
    ],
    ['marker mid-sentence', 'Hello <<<BRIEF_e0e0e0>>>there', 'Hello there', ['delimiter']],
    ['fence', '```markdown\nHello\n```', 'Hello', ['fence']],
    [
      'fence kept when source is fenced',
      '```\nx = 1\n```',
      '```\nx = 1\n```',
      [],
      { source: { text: '```\nx\n```' } },
    ],
    [
      'two code blocks stay',
      '```\na\n```\ntext\n```\nb\n```',
      '```\na\n```\ntext\n```\nb\n```',
      [],
    ],
    [
      'fence behind a lead-in',
      'Here is the rewritten text:\n```\nHello\n```',
      'Hello',
      ['preamble', 'fence'],
    ],
    ['quotes', '"Hello there"', 'Hello there', ['quotes']],
    ['curly quotes', '“Hello”', 'Hello', ['quotes']],
    ['inner quote keeps', '"He said "hi" to me"', '"He said "hi" to me"', []],
    ['quoted source keeps', '"Hello"', '"Hello"', [], { source: { text: '"Hallo"' } }],
    ['two characters', '""', '""', []],
    ['label', '**Reply:**\nThanks, see you.', 'Thanks, see you.', ['label']],
    ['preamble', 'Sure! Here is your reply:\nThanks, see you.', 'Thanks, see you.', ['preamble']],
    ['assent alone stays', 'Sure!', 'Sure!', []],
    [
      'presenter without colon or answer word',
      'Here is what I found\nA list',
      'Here is what I found\nA list',
      [],
    ],
    [
      'source line stays',
      'Here is the draft:\nBody',
      'Here is the draft:\nBody',
      [],
      { source: { text: 'Here is the draft: x' } },
    ],
    ['postamble', 'Thanks!\n\nLet me know if you want changes.', 'Thanks!', ['postamble']],
    [
      'postamble alone stays',
      'Let me know if you want changes.',
      'Let me know if you want changes.',
      [],
    ],
    [
      'postamble in source stays',
      'Hi\n\nLet me know.',
      'Hi\n\nLet me know.',
      [],
      { source: { text: 'x\nLet me know.' } },
    ],
    [
      'postamble paragraph',
      'Body\n\nNote: I kept it short.\nFeel free to ask.',
      'Body',
      ['postamble'],
    ],
  ];

  it.each(cases)('%s', (_name, input, output, fixes, over) => {
    expect(cleanModelOutput(input, spec(over))).toEqual({ text: output, fixes });
  });
});

describe('subject lines', () => {
  const email = (subject: boolean, code = 'de'): Partial<CleanSpec> => ({
    format: { kind: 'email', subject },
    outputLanguage: { code },
  });

  it.each([
    [
      'unwanted subject removed',
      'Subject: Treffen\n\nHallo Anna',
      'Hallo Anna',
      ['subject'],
      email(false),
    ],
    [
      'label translated',
      '**Subject:** Treffen\n\nHallo Anna',
      '**Betreff:** Treffen\n\nHallo Anna',
      ['subject-label'],
      email(true),
    ],
    [
      'English stays',
      'Subject: Meeting\n\nHi Anna',
      'Subject: Meeting\n\nHi Anna',
      [],
      email(true, 'en'),
    ],
    [
      'source with subject keeps it',
      'Subject: Treffen\n\nHallo',
      'Subject: Treffen\n\nHallo',
      [],
      { ...email(false), source: { text: 'Subject: alt\nText' } },
    ],
  ] as const)('%s', (_name, input, output, fixes, over) => {
    expect(cleanModelOutput(input, spec(over))).toEqual({ text: output, fixes });
  });
});

describe('greeting line', () => {
  it.each([
    ['Sie Frau Meier,\n\nText', 'Guten Tag Frau Meier,\n\nText', ['greeting-pronoun']],
    ['Hallo Sie, Herr Roth,\n\nText', 'Hallo Herr Roth,\n\nText', ['greeting-pronoun']],
    ['Sie, können wir reden?\n\nText', 'Können wir reden?\n\nText', ['greeting-pronoun']],
    ['Hi [Customer Name],\n\nText', 'Hi,\n\nText', ['greeting-name']],
    ['Dear {name}!\nText', 'Dear!\nText', ['greeting-name']],
    ['Hello SOURCE,\nText', 'Hello,\nText', ['greeting-name']],
    ['{name}\nText', '{name}\nText', []],
    ['Thanks for the draft!\nText', 'Thanks for the draft!\nText', []],
    ['Hi [name] team,\nText', 'Hi [name] team,\nText', []],
  ])('%j', (input, output, fixes) => {
    expect(cleanModelOutput(input, spec())).toEqual({ text: output, fixes });
  });
});

describe('format steps', () => {
  it('joins a paragraph and drops list markers', () => {
    const out = cleanModelOutput(
      '- one\n\n2. two\n• three',
      spec({ format: { kind: 'paragraph', subject: false } }),
    );
    expect(out).toEqual({ text: 'one two three', fixes: ['paragraph'] });
  });

  it('unifies bullets and closes gaps between them', () => {
    const out = cleanModelOutput(
      '• one\n\n* two\n1) three\n— four',
      spec({ format: { kind: 'bullets', subject: false } }),
    );
    expect(out).toEqual({ text: '- one\n- two\n- three\n- four', fixes: ['bullets'] });
  });

  it('removes a chat greeting and a sign-off with the author name', () => {
    const out = cleanModelOutput(
      'Hi Anna,\ncan we move to 3?\nBest,\nTom',
      spec({
        format: { kind: 'chat', subject: false },
        author: { name: 'Tom Berger', firstName: 'Tom' },
      }),
    );
    expect(out).toEqual({ text: 'can we move to 3?', fixes: ['chat-greeting', 'chat-signoff'] });
  });

  it('removes a trailing sign-off line with a comma when no name follows', () => {
    const out = cleanModelOutput(
      'ok, 3 works\nThanks,',
      spec({ format: { kind: 'chat', subject: false } }),
    );
    expect(out).toEqual({ text: 'ok, 3 works', fixes: ['chat-signoff'] });
  });
});

describe('trimChatFiller', () => {
  it.each([
    ['Great, see you then. Can’t wait! 😊', '', 'Great, see you then. 😊'],
    ['Great, see you then. Can’t wait! 😊', 'I cannot wait', 'Great, see you then. Can’t wait! 😊'],
    ['Done. Let me know if that works. Talk soon!', '', 'Done.'],
    ['Passt. Sag mir einfach Bescheid. Freu mich drauf!', '', 'Passt.'],
    ['Sounds good!', '', 'Sounds good!'],
    ['Ok. Sounds good to me, and the plan too.', '', 'Ok. Sounds good to me, and the plan too.'],
    ['Ja. Wäre schön, dich zu sehen.', '', 'Ja.'],
    ['Sure. Would be great to catch up.', '', 'Sure.'],
    ['Sure. Would be great.', '', 'Sure. Would be great.'],
  ])('%j with input %j', (text, input, output) => {
    expect(trimChatFiller(text, input)).toBe(output);
  });

  it('runs only for short generated messages', () => {
    const text = 'Thursday works. Let me know!';
    const chat = spec({ task: 'reply', format: { kind: 'chat', subject: false } });
    expect(cleanModelOutput(text, chat).text).toBe('Thursday works.');
    expect(cleanModelOutput(text, { ...chat, task: 'rewrite' }).text).toBe(text);
    expect(cleanModelOutput(text, { ...chat, preserve: { keepOriginal: true } }).text).toBe(text);
  });
});

describe('placeholders and signatures', () => {
  const tom = { author: { name: 'Tom Berger', firstName: 'Tom' } };

  it.each([
    ['Thanks,\n[Your Name]', 'Thanks,\nTom', tom],
    ['Thanks,\n<your full name>', 'Thanks,\nTom Berger', tom],
    ['Thanks,\n(sender’s name)', 'Thanks,\nTom', tom],
    ['Thanks,\n[Your Name]', 'Thanks,', {}],
  ] as const)('author placeholder %j', (input, output, over) => {
    const out = cleanModelOutput(input, spec(over));
    expect(out).toEqual({ text: output, fixes: ['placeholder-name'] });
  });

  it('fills a recipient placeholder only with exactly one recipient', () => {
    const one = spec({ recipients: [{ name: 'Anna Schmidt', callName: 'Anna' }] });
    expect(
      cleanModelOutput('Dear Sir,\nThanks [Recipient Name] and {name of the recipient}.', one).text,
    ).toBe('Dear Sir,\nThanks Anna and Anna.');
    const two = spec({
      recipients: [
        { name: 'Anna', callName: 'Anna' },
        { name: 'Ben', callName: 'Ben' },
      ],
    });
    expect(cleanModelOutput('Thanks [recipient]!', two).text).toBe('Thanks [recipient]!');
  });

  const email = spec({
    format: { kind: 'email', subject: false, signoff: 'Tom' },
    author: { name: 'Tom Berger', firstName: 'Tom' },
    recipients: [{ name: 'Anna Schmidt', callName: 'Anna' }],
  });

  it.each([
    [
      'Hello,\nText\nBest regards,\nJohn Smith',
      'Hello,\nText\nBest regards,\nTom',
      ['signoff-name'],
    ],
    ['Hello,\nText\nBest regards,\nTom B.', 'Hello,\nText\nBest regards,\nTom B.', []],
    ['Hello,\nText\nBest regards,\nBerger', 'Hello,\nText\nBest regards,\nBerger', []],
    ['Hello,\nText\nBest regards,\nAnna Schmidt', 'Hello,\nText\nBest regards,\nAnna Schmidt', []],
    ['Hello,\nText\nJohn Smith', 'Hello,\nText\nJohn Smith', []],
  ])('sign-off name %j', (input, output, fixes) => {
    expect(cleanModelOutput(input, email)).toEqual({ text: output, fixes });
  });

  it('drops the comma after a German closing', () => {
    const out = cleanModelOutput(
      'Hallo,\nDanke.\nMit freundlichen Grüßen,\nTom',
      spec({ outputLanguage: { code: 'de-AT' } }),
    );
    expect(out).toEqual({
      text: 'Hallo,\nDanke.\nMit freundlichen Grüßen\nTom',
      fixes: ['closing-comma'],
    });
  });
});

describe('characters the spec forbids', () => {
  const noDashes = spec({ rules: { noDashes: true } });

  it.each([
    ['pages 3 – 5 and 10—12', 'pages 3-5 and 10-12'],
    ['We met — it went well.', 'We met, it went well.'],
    ['fast—really fast', 'fast, really fast'],
    ['Done. - Next step', 'Done. Next step'],
    ['good - better', 'good, better'],
    ['a well-known fact', 'a well-known fact'],
  ])('dashes %j', (input, output) => {
    expect(cleanModelOutput(input, noDashes).text).toBe(output);
  });

  const noEmoji = spec({ emoji: { max: 0 } });

  it.each([
    ['Great 😊.', 'Great.'],
    ['See you! 👍🏽', 'See you!'],
    ['Family 👨‍👩‍👧 time', 'Family time'],
    ['Go 🇩🇪!', 'Go!'],
    ['© 2024 Acme™ ®', '© 2024 Acme™ ®'],
  ])('emoji %j', (input, output) => {
    expect(cleanModelOutput(input, noEmoji).text).toBe(output);
  });

  it('keeps emoji when the source brought them', () => {
    expect(cleanModelOutput('Great 😊', spec({ emoji: { max: 0, keepSource: true } })).text).toBe(
      'Great 😊',
    );
  });

  it.each([
    ['Thanks!', 'Thanks.'],
    ['Really?!', 'Really?'],
    ['Wow!?', 'Wow?'],
    ['Great !!!', 'Great.'],
    ['Wait...!', 'Wait...'],
    ['x!=y and Hi!There', 'x!=y and Hi!There'],
    ['So cool 😊!', 'So cool 😊.'],
  ])('softenExclamations(%j)', (input, output) => {
    expect(softenExclamations(input)).toBe(output);
  });
});

describe('html', () => {
  it.each([
    ['Hi <b onclick="x()" onmouseover=\'y\'>there</b>', 'Hi <b>there</b>'],
    ['A <script>alert(1)</script> B', 'A alert(1) B'],
    ['A<img src=x onerror="a>b">B', 'AB'],
    ['<iframe src="x"></iframe>Text', 'Text'],
    ['keep a < b and b > c', 'keep a < b and b > c'],
    ['<a href="#" onclick=go>link</a>', '<a href="#">link</a>'],
  ])('%j', (input, output) => {
    expect(cleanModelOutput(input, spec()).text).toBe(output);
  });

  it('leaves tags alone when the source itself holds such a tag', () => {
    const text = 'Use <script>x</script> here';
    expect(cleanModelOutput(text, spec({ source: { text: 'see <SCRIPT src=a>' } })).text).toBe(
      text,
    );
  });
});

describe('grammar task', () => {
  it('applies rule fixes and sentence case for English and German only', () => {
    const en = cleanModelOutput('i dont know. maybe', spec({ task: 'grammar' }));
    expect(en).toEqual({ text: "I don't know. Maybe", fixes: ['common-errors', 'sentence-case'] });
    const fr = cleanModelOutput(
      'je ne sais pas. peut-être',
      spec({ task: 'grammar', outputLanguage: { code: 'fr' } }),
    );
    expect(fr.fixes).toEqual([]);
    const kept = cleanModelOutput(
      'i dont know',
      spec({ task: 'grammar', preserve: { keepOriginal: true } }),
    );
    expect(kept.fixes).toEqual([]);
  });
});

describe('whitespace', () => {
  it('trims line ends and surplus blank lines', () => {
    expect(cleanModelOutput('a  \n\n\n\nb\t', spec())).toEqual({
      text: 'a\n\nb',
      fixes: ['whitespace'],
    });
  });
});
