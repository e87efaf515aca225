// The settings screen the welcome screen opens, in a script of its own (see shell/lazyViews).
import { lazyView } from "../../common/lazyView";

export const settingsView = lazyView(() => import("../settings").then((m) => m.SettingsScreen));
