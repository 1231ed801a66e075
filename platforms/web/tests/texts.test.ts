import { describe, expect, it } from "vitest";
import { TEXTS, localeTextFor } from "../src/i18n/texts";
import { GENRE_FILTERS, LOCAL_GENRE } from "../src/state/catalog";
import { MIX_PRESETS, STEM_CHANNELS } from "../src/state/mixer";
import { METER_OPTIONS } from "../src/music/voicing";

const CJK = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/;

describe("page texts", () => {
  const tables: [string, readonly (readonly [string, string, string])[]][] = [
    ["studio texts", Object.values(TEXTS)],
    ["genre filters", GENRE_FILTERS.map((g) => g.label)],
    ["stem channels", STEM_CHANNELS.map((c) => c.name)],
    ["mix presets", MIX_PRESETS.map((p) => p.label)],
    ["meter descriptions", METER_OPTIONS.map((m) => m.description)],
    ["local genre", [LOCAL_GENRE]],
  ];

  it.each(tables)("%s exist in English, Japanese and Chinese", (_name, rows) => {
    for (const row of rows) {
      expect(row).toHaveLength(3);
      for (const text of row) expect(text.length).toBeGreaterThan(0);
    }
  });

  it("every key has a non-empty text in all three locales", () => {
    for (const [key, row] of Object.entries(TEXTS)) {
      for (const locale of ["en", "ja", "zh"] as const) {
        const text = localeTextFor(locale)(row[0], row[1], row[2]);
        expect(text, `${key} in ${locale}`).not.toBe("");
      }
      expect(CJK.test(row[0]), `${key} English text has CJK`).toBe(false);
    }
  });

  it("translated texts are written in their language where they differ from English", () => {
    const translated = Object.values(TEXTS).filter(([en, ja]) => ja !== en && /[a-z]{4}/i.test(en));
    for (const [en, ja, zh] of translated) {
      expect(CJK.test(ja), `ja for ${en}`).toBe(true);
      expect(CJK.test(zh), `zh for ${en}`).toBe(true);
    }
  });

  it("the selector picks by locale", () => {
    expect(localeTextFor("en")("a", "b", "c")).toBe("a");
    expect(localeTextFor("ja")("a", "b", "c")).toBe("b");
    expect(localeTextFor("zh")("a", "b", "c")).toBe("c");
  });
});
