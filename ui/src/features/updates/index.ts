// The updates feature's public module: what the shell and the other features use of it.
import "./updates.css";
export { ChangelogModal } from "./ChangelogModal";
export { UpdateBanner } from "./UpdateBanner";
export { useUpdateStore, type UpdateStatus } from "./updateStore";
export { checkForUpdate, checkPostUpdate, scheduleUpdateChecks } from "./updates";
