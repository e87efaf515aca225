import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { compactWordCount, folderSlug, relativeTime } from "../../../src/common/format";
import { askForRecentListEarly } from "../../../src/features/welcome/actions";
import { WelcomeScreen } from "../../../src/features/welcome/WelcomeScreen";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, resetStores } from "../../support/reset";

const NOW = Date.parse("2025-03-20T12:00:00Z");
const ago = (minutes: number) => new Date(NOW - minutes * 60000).toISOString();

describe("relativeTime", () => {
  it.each([
    ["", "en", ""],
    ["not a time", "en", ""],
    [ago(0.5), "en", "just now"],
    [ago(-10), "en", "just now"],
    [ago(5), "en", "5 min ago"],
    [ago(59), "en", "59 min ago"],
    [ago(60), "en", "1h ago"],
    [ago(23 * 60 + 59), "en", "23h ago"],
    [ago(24 * 60), "en", "yesterday"],
    [ago(47 * 60), "en", "yesterday"],
    [ago(3 * 1440), "en", "3 days ago"],
    [ago(7 * 1440), "en", "1 week ago"],
    [ago(20 * 1440), "en", "2 weeks ago"],
    [ago(0.2), "uk", "щойно"],
    [ago(5), "uk", "5 хв тому"],
    [ago(120), "uk", "2 год тому"],
    [ago(30 * 60), "uk", "учора"],
    [ago(4 * 1440), "uk", "4 дн тому"],
    [ago(14 * 1440), "uk", "2 тиж тому"],
  ])("%s in %s", (text, locale, expected) => {
    expect(relativeTime(text, locale, NOW)).toBe(expected);
  });

  // Each language's wording at every step, the counts in the language's plural forms.
  const STEPS = [ago(0.5), ago(1), ago(59), ago(60), ago(23 * 60), ago(24 * 60), ago(2 * 1440), ago(6 * 1440), ago(7 * 1440), ago(14 * 1440), ago(21 * 1440), ago(29 * 1440)];
  it.each([
    ["en", ["just now", "1 min ago", "59 min ago", "1h ago", "23h ago", "yesterday", "2 days ago", "6 days ago", "1 week ago", "2 weeks ago", "3 weeks ago", "4 weeks ago"]],
    ["de", ["gerade eben", "vor 1 Min.", "vor 59 Min.", "vor 1 Std.", "vor 23 Std.", "gestern", "vor 2 Tagen", "vor 6 Tagen", "vor 1 Woche", "vor 2 Wochen", "vor 3 Wochen", "vor 4 Wochen"]],
    ["es", ["ahora mismo", "hace 1 min", "hace 59 min", "hace 1 h", "hace 23 h", "ayer", "hace 2 días", "hace 6 días", "hace 1 semana", "hace 2 semanas", "hace 3 semanas", "hace 4 semanas"]],
    ["fr", ["à l’instant", "il y a 1 min", "il y a 59 min", "il y a 1 h", "il y a 23 h", "hier", "il y a 2 jours", "il y a 6 jours", "il y a 1 semaine", "il y a 2 semaines", "il y a 3 semaines", "il y a 4 semaines"]],
    ["ja", ["たった今", "1分前", "59分前", "1時間前", "23時間前", "昨日", "2日前", "6日前", "1週間前", "2週間前", "3週間前", "4週間前"]],
    ["uk", ["щойно", "1 хв тому", "59 хв тому", "1 год тому", "23 год тому", "учора", "2 дн тому", "6 дн тому", "1 тиж тому", "2 тиж тому", "3 тиж тому", "4 тиж тому"]],
  ])("in %s", (locale, expected) => {
    expect(STEPS.map((text) => relativeTime(text, locale, NOW))).toEqual(expected);
  });

  it("gives a date from 30 days on, in the language's own format (English the system's)", () => {
    const text = ago(40 * 1440);
    expect(relativeTime(text, "en", NOW)).toBe(new Date(text).toLocaleDateString());
    expect(relativeTime(text, "pt", NOW)).toBe(new Date(text).toLocaleDateString());
    for (const [locale, tag] of [["uk", "uk-UA"], ["de", "de-DE"], ["es", "es-ES"], ["fr", "fr-FR"], ["ja", "ja-JP"]]) {
      expect(relativeTime(text, locale, NOW)).toBe(new Date(text).toLocaleDateString(tag));
    }
  });
});

describe("compactWordCount and folderSlug", () => {
  it.each([
    [12345, "12k"],
    [10000, "10k"],
    [1234, "1.2k"],
    [1000, "1.0k"],
    [999, "999"],
    [0, "0"],
  ])("%d words", (n, text) => {
    expect(compactWordCount(n, "en")).toBe(text);
  });

  it.each([
    ["The Long Road", "the-long-road"],
    ["  Hello, World!  ", "hello-world"],
    ["!!!", "untitled"],
    ["", "untitled"],
    ["Café 2", "caf-2"],
    ["a--b__c", "a-b-c"],
  ])("%j becomes %j", (title, slug) => {
    expect(folderSlug(title)).toBe(slug);
  });
});

// ---- The screen with a fake back end -------------------------------------------------------

let bridge: FakeBridge;
const NEW_PATH = "/home/me/books/the-long-road.tamsel";

function projectReply(path: string) {
  return { path, title: "The Long Road", structure: [chapter("chapters/001-chapter-one.md", "Chapter One")] };
}

beforeEach(() => {
  localStorage.clear();
  resetStores();
  bridge = installBridge();
  bridge.on("list_projects", () => [
    { path: "/b/one", title: "First Book", author: "Ann", last_opened: new Date(Date.now() - 5 * 60000).toISOString(), missing: false, total_word_count: 12345 },
    { path: "/b/gone", title: "Gone Book", author: "", last_opened: "", missing: true, total_word_count: 900 },
  ]);
  bridge.on("create_project", () => ({ path: NEW_PATH, title: "The Long Road" }));
  bridge.on("open_project", (a) => projectReply(a.path as string));
  bridge.on("read_settings", () => ({ goal_words: 500, lock_final_chapters: false }));
  bridge.on("write_settings", (a) => a.settings);
  bridge.on("read_writing_stats", () => ({ days: {} }));
  bridge.on("touch_project", () => null);
  bridge.on("list_codex_entries", () => []);
  bridge.on("watch_project", () => null);
  bridge.on("read_chapter", () => "");
  bridge.on("create_codex_entry", (a) => ({ id: `id-${a.name}`, kind: a.kind, name: a.name }));
  bridge.on("register_project", (a) => ({ path: a.path, title: "X" }));
  bridge.on("plugin:dialog|open", () => "/home/me/books");
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => cleanup());

describe("WelcomeScreen", () => {
  it("takes the recent list asked for as the page started, once, and asks afresh when drawn again", async () => {
    askForRecentListEarly();
    expect(bridge.callsOf("list_projects")).toHaveLength(1);
    const first = render(<WelcomeScreen />);
    expect(await screen.findByText("First Book")).toBeInTheDocument();
    expect(bridge.callsOf("list_projects")).toHaveLength(1);
    first.unmount();
    render(<WelcomeScreen />);
    expect(await screen.findByText("First Book")).toBeInTheDocument();
    expect(bridge.callsOf("list_projects")).toHaveLength(2);
  });

  it("lists recent projects; a missing one shows no count and cannot be opened", async () => {
    render(<WelcomeScreen />);
    expect(await screen.findByText("First Book")).toBeInTheDocument();
    expect(screen.getByText("Ann · 5 min ago")).toBeInTheDocument();
    expect(screen.getByText("12k")).toBeInTheDocument();
    expect(screen.getByText("· missing", { exact: false })).toBeInTheDocument();
    expect(screen.queryByText("900")).toBeNull();
    const gone = screen.getByText("Gone Book").closest("button") as HTMLButtonElement;
    expect(gone.disabled).toBe(true);
  });

  it("removes an entry after confirmation, leaving the folder alone", async () => {
    bridge.on("plugin:dialog|message", () => "Ok");
    bridge.on("unregister_project", () => [{ path: "/b/one", title: "First Book", missing: false }]);
    render(<WelcomeScreen />);
    await screen.findByText("Gone Book");
    const removes = screen.getAllByRole("button", { name: "Remove project" });
    await userEvent.setup().click(removes[1]);
    await waitFor(() => expect(screen.queryByText("Gone Book")).toBeNull());
    expect(bridge.callsOf("unregister_project")[0].args).toEqual({ path: "/b/gone" });
    expect(bridge.callsOf("plugin:dialog|message")[0].args.message).toBe('Remove "Gone Book" from recent projects?');
  });

  it("opens a folder through the picker, and shows a failure in the error line", async () => {
    bridge.on("register_project", () => Promise.reject("project.json not found in /home/me/books"));
    render(<WelcomeScreen />);
    await screen.findByText("First Book");
    await userEvent.setup().click(screen.getByText("Open a folder..."));
    expect(await screen.findByRole("alert")).toHaveTextContent("project.json not found in /home/me/books");
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { directory: true, multiple: false, title: "Open a Tamsel project" },
    });
    expect(useProjectStore.getState().project).toBeNull();
  });

  it("shows the empty state", async () => {
    bridge.on("list_projects", () => []);
    render(<WelcomeScreen />);
    expect(await screen.findByText("Nothing here yet.", { exact: false })).toBeInTheDocument();
  });
});

describe("NewProjectWizard", () => {
  async function walk(goal: string | null, extra: (u: ReturnType<typeof userEvent.setup>) => Promise<void> = async () => {}, asItComes = false) {
    const user = userEvent.setup();
    render(<WelcomeScreen />);
    await screen.findByText("First Book");
    await user.click(screen.getByText("Start a new book"));
    const next = () => screen.getByRole("button", { name: "Next" });
    expect(next()).toBeDisabled();
    await user.type(screen.getByPlaceholderText("My Novel"), "The Long Road");
    await user.type(screen.getByPlaceholderText("Optional"), " Ann Author ");
    await user.click(screen.getByText("Browse..."));
    expect(await screen.findByText("A folder named the-long-road.tamsel will be created here.")).toBeInTheDocument();
    await user.click(next());
    // Step 2: a genre, then Skip keeps it.
    await user.type(screen.getByPlaceholderText("Fantasy, literary, cozy mystery..."), "Fantasy");
    await user.click(screen.getByText("Standard · 80k"));
    await extra(user);
    await user.click(screen.getByRole("button", { name: "Skip" }));
    // Step 3
    expect(screen.getByText("Step 3 of 5")).toBeInTheDocument();
    await user.click(screen.getByText("Third limited"));
    await user.click(screen.getByText("Past"));
    await user.click(screen.getByText("Past"));
    await user.click(next());
    // Step 4
    if (goal !== null) {
      const field = screen.getByRole("spinbutton");
      if (asItComes) {
        expect(field).toHaveValue(null);
        expect(field).toHaveAttribute("placeholder", "500");
      } else await user.clear(field);
      await user.type(field, goal);
    }
    await user.click(next());
    // Step 5
    await user.type(screen.getByPlaceholderText("Main character's name"), "  Mara  ");
    await user.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(useProjectStore.getState().project?.path).toBe(NEW_PATH));
    await flush();
  }

  it("creates the project with the typed values, the goal and the seeded codex entry, then opens it", async () => {
    await walk("750");
    expect(bridge.callsOf("create_project")[0].args).toEqual({
      args: {
        parent_dir: "/home/me/books",
        title: "The Long Road",
        author: "Ann Author",
        language: "en",
        genre: "Fantasy",
        logline: "",
        target_word_count: 80000,
        pov: "third-limited",
        tense: "",
      },
    });
    expect(bridge.callsOf("write_settings")[0].args).toEqual({
      projectPath: NEW_PATH,
      settings: { goal_words: 750, lock_final_chapters: false },
    });
    expect(bridge.callsOf("create_codex_entry").map((c) => c.args)).toEqual([{ projectPath: NEW_PATH, kind: "character", name: "Mara" }]);
    expect(screen.queryByTestId("new-project-wizard")).toBeNull();
  });

  it("shows the default daily goal as the field's hint: a goal typed into the field as it comes is the goal", async () => {
    await walk("800", undefined, true);
    expect((bridge.callsOf("write_settings")[0].args.settings as Record<string, unknown>).goal_words).toBe(800);
  });

  it.each([["500"], ["0"]])("writes no settings for a daily goal of %s", async (goal) => {
    await walk(goal);
    expect(bridge.callsOf("write_settings")).toHaveLength(0);
  });

  it("clears a preset target when 0 is typed into the number field", async () => {
    await walk(null, async (user) => {
      const field = screen.getByPlaceholderText("Or enter a custom count");
      await user.clear(field);
      await user.type(field, "0");
    });
    expect((bridge.callsOf("create_project")[0].args.args as Record<string, unknown>).target_word_count).toBeNull();
  });

  it("stays on step 5 with the error when creation fails, and a failing seed does not stop the run", async () => {
    bridge.on("create_project", () => Promise.reject("parent directory does not exist: /home/me/books"));
    const user = userEvent.setup();
    render(<WelcomeScreen />);
    await screen.findByText("First Book");
    await user.click(screen.getByText("Start a new book"));
    await user.type(screen.getByPlaceholderText("My Novel"), "T");
    await user.click(screen.getByText("Browse..."));
    await screen.findByText(/will be created here/);
    for (let i = 0; i < 4; i++) await user.click(screen.getByRole("button", { name: "Next" }));
    await user.type(screen.getByPlaceholderText("Primary place or world"), "Harbour");
    await user.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("parent directory does not exist: /home/me/books");
    expect(screen.getByText("Step 5 of 5")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Primary place or world")).toHaveValue("Harbour");
    expect(screen.getByRole("button", { name: "Create" })).toBeEnabled();

    bridge.on("create_project", () => ({ path: NEW_PATH, title: "T" }));
    bridge.on("create_codex_entry", () => Promise.reject("disk full"));
    await user.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(useProjectStore.getState().project?.path).toBe(NEW_PATH));
  });
});

describe("ImportBookDialog", () => {
  const preview = {
    title: "Old Tales",
    author: "Anon",
    language: "en",
    description: "<b>not html</b>",
    chapters: [
      { title: "<i>One</i>", word_count: 1200 },
      { title: "Two", word_count: 800 },
    ],
  };

  async function openDialogWith() {
    const user = userEvent.setup();
    render(<WelcomeScreen />);
    await screen.findByText("First Book");
    await user.click(screen.getByText("Import EPUB"));
    return user;
  }

  it("returns to pick with the back end's error when the file cannot be read", async () => {
    bridge.on("plugin:dialog|open", () => "/tmp/bad.epub");
    bridge.on("preview_epub", () => Promise.reject("not a valid EPUB: missing container.xml"));
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByRole("alert")).toHaveTextContent("not a valid EPUB: missing container.xml");
    expect(screen.getByText("Choose EPUB file...")).toBeInTheDocument();
    expect(bridge.callsOf("plugin:dialog|open")[0].args).toEqual({
      options: { multiple: false, directory: false, title: "Choose an EPUB to import", filters: [{ name: "EPUB", extensions: ["epub"] }] },
    });
  });

  it("shows the error text of commands the back end does not have yet", async () => {
    bridge.on("plugin:dialog|open", () => "/tmp/book.epub");
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByRole("alert")).toHaveTextContent("Command preview_epub not found");
  });

  it("previews, excludes chapters, and imports with the choices", async () => {
    const answers = ["/tmp/book.epub", "/home/me/books"];
    bridge.on("plugin:dialog|open", () => answers.shift());
    bridge.on("preview_epub", () => preview);
    bridge.on("import_epub_project", () => ({ path: "/home/me/books/old-tales.tamsel", title: "Old Tales" }));
    bridge.on("check_import_location", () => null);
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByDisplayValue("Old Tales")).toBeInTheDocument();
    // Imported text is shown as text, never as markup.
    expect(screen.getByText("<i>One</i>")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Import" })).toBeDisabled();
    await user.click(screen.getByText("Deselect all"));
    expect(screen.getByTestId("import-count")).toHaveTextContent("Detected chapters — 0 / 2");
    expect(screen.getByText("Select all")).toBeInTheDocument();
    await user.click(screen.getAllByRole("checkbox")[1]);
    expect(screen.getByTestId("import-count")).toHaveTextContent("Detected chapters — 1 / 2");
    await user.click(screen.getByText("Browse..."));
    await user.click(await screen.findByRole("button", { name: "Import" }));
    await waitFor(() => expect(useProjectStore.getState().project?.path).toBe("/home/me/books/old-tales.tamsel"));
    expect(bridge.callsOf("import_epub_project")[0].args).toEqual({
      args: {
        epub_path: "/tmp/book.epub",
        parent_dir: "/home/me/books",
        title_override: "Old Tales",
        author_override: "Anon",
        excluded_indices: [0],
      },
    });
    act(() => undefined);
  });

  it("lists what was left out of the chapters, with each reason, and what is not imported", async () => {
    bridge.on("plugin:dialog|open", () => "/tmp/book.epub");
    bridge.on("preview_epub", () => ({
      ...preview,
      left_out: [
        { spine_position: 1, file: "OEBPS/cover.xhtml", title: "", reason: "image", word_count: 0 },
        { spine_position: 2, file: "OEBPS/title.xhtml", title: "Title page", reason: "too_short", word_count: 6 },
      ],
      not_imported: { images: 3, images_with_text: 1, footnote_refs: 12, vertical_writing: true, page_direction: "rtl" },
    }));
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    const list = await screen.findByTestId("import-left-out");
    expect(list).toHaveTextContent("Not made chapters — 2");
    expect(list).toHaveTextContent("OEBPS/cover.xhtmlimage only");
    expect(list).toHaveTextContent("Title pageunder 20 words · 6 words");
    expect(list).toHaveTextContent("Images: 3 (alternative text kept as text for 1)");
    expect(list).toHaveTextContent("Footnote links: 12 (markers kept as text)");
    expect(list).toHaveTextContent("Vertical writing");
    expect(list).toHaveTextContent("Right-to-left page order");
  });

  it("shows the book's parts above their chapters, nested parts inside theirs", async () => {
    bridge.on("plugin:dialog|open", () => "/tmp/book.epub");
    bridge.on("preview_epub", () => ({
      ...preview,
      chapters: [
        { title: "Foreword", word_count: 30, part: null },
        { title: "One", word_count: 100, part: 0 },
        { title: "Two", word_count: 200, part: 1 },
        { title: "Three", word_count: 300, part: 2 },
        { title: "Epilogue", word_count: 40, part: null },
      ],
      parts: [
        { title: "Book I", parent: null },
        { title: "Canto", parent: 0 },
        { title: "Book II", parent: null },
      ],
    }));
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByDisplayValue("Old Tales")).toBeInTheDocument();
    const rows = within(screen.getByTestId("import-dialog"))
      .getAllByRole("listitem")
      .map((li) => li.textContent);
    expect(rows).toEqual([
      "Foreword30 words",
      "Book I",
      "One100 words",
      "Canto",
      "Two200 words",
      "Book II",
      "Three300 words",
      "Epilogue40 words",
    ]);
    expect(screen.getAllByTestId("import-part").map((li) => li.textContent)).toEqual(["Book I", "Canto", "Book II"]);
    // The count and the choices are the chapters' only.
    expect(screen.getByTestId("import-count")).toHaveTextContent("Detected chapters — 5");
    expect(screen.getAllByRole("checkbox")).toHaveLength(5);
  });

  it("shows no list when nothing was left out", async () => {
    bridge.on("plugin:dialog|open", () => "/tmp/book.epub");
    bridge.on("preview_epub", () => preview);
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByDisplayValue("Old Tales")).toBeInTheDocument();
    expect(screen.queryByTestId("import-left-out")).toBeNull();
  });

  it("refuses a location inside a project with the back end's reason", async () => {
    const answers = ["/tmp/book.epub", "/home/me/old.tamsel/chapters", "/home/me/books"];
    bridge.on("plugin:dialog|open", () => answers.shift());
    bridge.on("preview_epub", () => preview);
    bridge.on("check_import_location", (args) =>
      String(args.parentDir).includes(".tamsel")
        ? Promise.reject("invalid argument: parent folder is inside an existing project: /home/me/old.tamsel")
        : null,
    );
    const user = await openDialogWith();
    await user.click(screen.getByText("Choose EPUB file..."));
    expect(await screen.findByDisplayValue("Old Tales")).toBeInTheDocument();
    const location = screen.getByRole("textbox", { name: "Location" });
    await user.click(screen.getByText("Browse..."));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "invalid argument: parent folder is inside an existing project: /home/me/old.tamsel",
    );
    expect(location).toHaveValue("");
    expect(screen.getByRole("button", { name: "Import" })).toBeDisabled();
    expect(bridge.callsOf("check_import_location")[0].args).toEqual({ parentDir: "/home/me/old.tamsel/chapters" });
    // Another folder is taken, and the reason goes.
    await user.click(screen.getByText("Browse..."));
    await waitFor(() => expect(location).toHaveValue("/home/me/books"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Import" })).toBeEnabled();
  });
});
