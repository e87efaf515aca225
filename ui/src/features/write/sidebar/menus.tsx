// The tree's menus: the create menu and the empty space's, a part's, and a chapter's.
import { forwardRef, type ReactNode } from "react";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useUiStore } from "../../../base/stores/uiStore";
import type { StructureNode } from "../../../base/types";
import type { FlatChapter } from "../../../base/stores/helpers";
import { focusWhenShown } from "../../../common/focusWhenShown";
import { menuKeys } from "../../../common/menuKeys";
import { useTranslation } from "../../../common/useTranslation";
import { enclosingPartKey, partAt, partsOf } from "./treeModel";
import type { StructureCommands } from "./useStructureCommands";

export type Menu =
  | { kind: "chapter"; file: string; x: number; y: number }
  | { kind: "part"; path: number[]; title: string; x: number; y: number }
  | { kind: "create"; x: number; y: number }
  | { kind: "empty"; x: number; y: number }
  | { kind: "export" };

export function MenuItem({ children, run, onPick, danger }: { children: ReactNode; run: () => void; onPick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={`sb-menu-item${danger ? " sb-danger" : ""}`}
      onClick={() => {
        onPick();
        run();
      }}
    >
      {children}
    </button>
  );
}

function PartMenu(props: {
  title: string;
  onPick: () => void;
  onNewChapter: () => void;
  onRename: () => void;
  onMoveOut: (() => void) | null;
  onDelete: () => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <div className="sb-menu-heading">{props.title}</div>
      <MenuItem onPick={props.onPick} run={props.onNewChapter}>
        {t("sidebar.newChapterInPart")}
      </MenuItem>
      <MenuItem onPick={props.onPick} run={props.onRename}>
        {t("sidebar.renamePart")}
      </MenuItem>
      {props.onMoveOut !== null && (
        <MenuItem onPick={props.onPick} run={props.onMoveOut}>
          {t("sidebar.movePartOut")}
        </MenuItem>
      )}
      <MenuItem danger onPick={props.onPick} run={props.onDelete}>
        {t("sidebar.deletePart")}
      </MenuItem>
    </>
  );
}

/** "Move into part": one item for each part but the one that holds the chapter. */
function IntoPartItems(props: {
  file: string;
  structure: readonly StructureNode[];
  onPick: () => void;
  moveIntoPart: (file: string, path: number[]) => Promise<void>;
}) {
  const { t } = useTranslation();
  const holder = enclosingPartKey(props.structure, props.file);
  const parts = partsOf(props.structure).filter((p) => p.path.join(".") !== holder);
  if (parts.length === 0) return null;
  return (
    <>
      <div className="sb-menu-heading small-caps">{t("sidebar.moveIntoPart")}</div>
      {parts.map((p) => (
        <MenuItem key={p.path.join(".")} onPick={props.onPick} run={() => void props.moveIntoPart(props.file, p.path)}>
          {p.title}
        </MenuItem>
      ))}
    </>
  );
}

interface TreeMenuProps {
  menu: Exclude<Menu, { kind: "export" }>;
  chapters: readonly FlatChapter[];
  structure: readonly StructureNode[];
  commands: StructureCommands;
  close: () => void;
  closeToTree: () => void;
  openInline: () => void;
}

/** The open menu of the tree, at the pointer or at the focused line. */
export const TreeMenu = forwardRef<HTMLDivElement, TreeMenuProps>(function TreeMenu(props, ref) {
  const { t } = useTranslation();
  const { menu, commands, close } = props;
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const setRightPanelTab = useUiStore((s) => s.setRightPanelTab);
  const menuChapter = menu.kind === "chapter" ? props.chapters.find((c) => c.file === menu.file) : undefined;
  return (
    <div
      className="sb-popup sb-context"
      data-popup
      role="menu"
      ref={ref}
      style={{ left: menu.x, top: menu.y }}
      onKeyDown={(e) => menuKeys(e, props.closeToTree)}
    >
      {menu.kind === "create" || menu.kind === "empty" ? (
        <>
          <MenuItem onPick={close} run={props.openInline}>
            {t("sidebar.newChapter")}
          </MenuItem>
          <MenuItem onPick={close} run={() => void commands.promptNewPart(null)}>
            {t("sidebar.newPart")}
          </MenuItem>
        </>
      ) : menu.kind === "part" ? (
        <PartMenu
          title={menu.title}
          onPick={close}
          onNewChapter={() => void commands.promptNewChapterInPart(menu.path)}
          onRename={() => void commands.renamePart(menu.path, menu.title)}
          onMoveOut={menu.path.length > 1 ? () => void commands.movePartUp(menu.path) : null}
          onDelete={() => {
            const part = partAt(props.structure, menu.path);
            if (part) void commands.deletePart(menu.path, part);
          }}
        />
      ) : menuChapter ? (
        <>
          <MenuItem onPick={close} run={() => void commands.promptNewChapterAfter(menuChapter.file)}>
            {t("sidebar.newChapterAfter")}
          </MenuItem>
          <MenuItem onPick={close} run={() => void commands.promptNewPart(menuChapter.file)}>
            {t("sidebar.newPartAfter")}
          </MenuItem>
          <MenuItem onPick={close} run={() => void commands.moveBy(menuChapter.file, -1)}>
            {t("sidebar.moveUp")}
          </MenuItem>
          <MenuItem onPick={close} run={() => void commands.moveBy(menuChapter.file, 1)}>
            {t("sidebar.moveDown")}
          </MenuItem>
          <MenuItem onPick={close} run={() => void commands.renameChapter({ ...menuChapter, type: "chapter" })}>
            {`${t("common.rename")}…`}
          </MenuItem>
          <MenuItem
            onPick={close}
            run={() => {
              openChapterTab(menuChapter.file);
              setRightPanelTab("history");
              // The arrows walk the snapshots next.
              focusWhenShown(".history-list");
            }}
          >
            {t("sidebar.history")}
          </MenuItem>
          <IntoPartItems file={menuChapter.file} structure={props.structure} onPick={close} moveIntoPart={commands.moveIntoPart} />
          <div className="sb-menu-heading small-caps">{t("sidebar.status")}</div>
          {(["draft", "revised", "final"] as const).map((status) => (
            <MenuItem key={status} onPick={close} run={() => void commands.setStatus(menuChapter.file, status, true)}>
              {t(`status.${status}`)}
            </MenuItem>
          ))}
          <MenuItem danger onPick={close} run={() => void commands.deleteChapter(menuChapter.file)}>
            {t("sidebar.deleteChapter")}
          </MenuItem>
        </>
      ) : null}
    </div>
  );
});
