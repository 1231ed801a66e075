import { createContext, useContext } from "react";
import type { Locale } from "../i18n/routes";
import { TEXTS, localeTextFor, type TextKey, type Triple } from "../i18n/texts";

export interface TextTools {
  locale: Locale;
  lt: (en: string, ja: string, zh: string) => string;
  t: (key: TextKey) => string;
  tr: (triple: Triple) => string;
}

export function makeTextTools(locale: Locale): TextTools {
  const lt = localeTextFor(locale);
  return { locale, lt, t: (key) => { const v: Triple = TEXTS[key]; return lt(v[0], v[1], v[2]); }, tr: (v) => lt(v[0], v[1], v[2]) };
}

export const TextContext = createContext<TextTools>(makeTextTools("en"));
export const useText = (): TextTools => useContext(TextContext);
