// Locale formatters of one interface language.

export interface Formatters {
  locale: string;
  number(n: number, options?: Intl.NumberFormatOptions): string;
  date(value: Date | number | string, options?: Intl.DateTimeFormatOptions): string;
  relative(value: Date | number | string, now?: Date | number): string;
}

function toTime(value: Date | number | string): number {
  if (value instanceof Date) return value.getTime();
  return new Date(value).getTime();
}

const MINUTE = 60;
const HOUR = 3_600;
const DAY = 86_400;
const MONTH = 2_592_000;
const YEAR = 31_536_000;

export function makeFormatters(locale: string): Formatters {
  return {
    locale,
    number: (n, options) => new Intl.NumberFormat(locale, options).format(n),
    date(value, options = { dateStyle: 'medium' }) {
      const time = toTime(value);
      if (Number.isNaN(time)) return String(value);
      return new Intl.DateTimeFormat(locale, options).format(new Date(time));
    },
    relative(value, now = Date.now()) {
      const time = toTime(value);
      const base = now instanceof Date ? now.getTime() : now;
      if (Number.isNaN(time)) return String(value);
      // Math.round sends halves toward positive infinity, as wanted.
      const s = Math.round((time - base) / 1000) + 0; // no negative zero
      const size = Math.abs(s);
      const phrase = new Intl.RelativeTimeFormat(locale, { numeric: 'auto' });
      if (size < MINUTE) return phrase.format(s, 'second');
      if (size < HOUR) return phrase.format(Math.round(s / MINUTE), 'minute');
      if (size < DAY) return phrase.format(Math.round(s / HOUR), 'hour');
      if (size < MONTH) return phrase.format(Math.round(s / DAY), 'day');
      if (size < YEAR) return phrase.format(Math.round(s / MONTH), 'month');
      return phrase.format(Math.round(s / YEAR), 'year');
    },
  };
}
