// The update views' own commands; the update check, download and restart are in updates.ts.
import { shell } from "../../base/shell";

export const readAppVersion = (): Promise<string> => shell.appVersion();
