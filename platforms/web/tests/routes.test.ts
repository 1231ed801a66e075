import { describe, expect, it } from "vitest";
import { ROUTES, canonicalUrl, documentLanguage, routeForFocus, routeForPath, studioRoutesOf, switchLocale } from "../src/i18n/routes";

describe("route table", () => {
  it("has the 18 rows in order", () => {
    expect(ROUTES.map((r) => r.path)).toEqual([
      "/", "/studio", "/vocal-remover", "/music-speed-changer", "/pitch-changer", "/guitar-backing-tracks",
      "/ja", "/ja/studio", "/ja/vocal-remover", "/ja/mimikopi", "/ja/key-changer", "/ja/backing-tracks",
      "/zh", "/zh/studio", "/zh/vocal-remover", "/zh/speed-changer", "/zh/pitch-changer", "/zh/backing-tracks",
    ]);
    for (const r of ROUTES) {
      expect(r.defaultAbLoop).toBe(false);
      expect(r.defaultCountIn).toBe(0);
      for (const k of ["h1", "subtitle", "docTitle", "metaDescription", "navLabel"] as const) expect(r[k].length).toBeGreaterThan(0);
    }
  });

  it.each(ROUTES.map((r) => [r.path, r.path]))("%s resolves to its own row", (path, expected) => {
    expect(routeForPath(path).path).toBe(expected);
    expect(routeForPath(`${path}/`).path).toBe(expected);
  });

  it.each([
    ["/ja/unknown", "/ja"],
    ["/zh/", "/zh"],
    ["/zh/nothing/here", "/zh"],
    ["/jam/abc", "/"],
    ["/index.html", "/"],
    ["/studio///", "/studio"],
    ["", "/"],
    ["///", "/"],
    ["/japan", "/"],
    ["/Studio", "/"],
  ])("%s resolves to %s", (path, expected) => {
    expect(routeForPath(path).path).toBe(expected);
  });

  it("keeps the Japanese speed page's own defaults", () => {
    expect(routeForPath("/ja/mimikopi").defaultSpeed).toBe(0.7);
    expect(routeForPath("/ja/key-changer").defaultTrackId).toBe("jrock-em-148");
    expect(routeForPath("/pitch-changer").defaultTrackId).toBe("blues-a-108");
  });

  it.each([
    ["/music-speed-changer", "ja", "/ja/mimikopi"],
    ["/music-speed-changer", "zh", "/zh/speed-changer"],
    ["/ja/key-changer", "en", "/pitch-changer"],
    ["/", "zh", "/zh"],
    ["/zh/backing-tracks", "zh", "/zh/backing-tracks"],
  ] as const)("switching %s to %s gives %s", (from, locale, expected) => {
    expect(switchLocale(routeForPath(from), locale).path).toBe(expected);
  });

  it("lists studio routes per locale in table order and finds focus rows", () => {
    expect(studioRoutesOf("en").map((r) => r.path)).toEqual(["/studio", "/vocal-remover", "/music-speed-changer", "/pitch-changer", "/guitar-backing-tracks"]);
    expect(routeForFocus("zh", "vocal").path).toBe("/zh/vocal-remover");
    expect(documentLanguage("zh")).toBe("zh-Hans");
    expect(documentLanguage("ja")).toBe("ja");
    expect(canonicalUrl("https://site", routeForPath("/vocal-remover"))).toBe("https://site/vocal-remover");
    expect(canonicalUrl("https://site", routeForPath("/"))).toBe("https://site/");
  });
});
