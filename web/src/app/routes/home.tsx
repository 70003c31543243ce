// Home: the greeting, the server in use, recent projects and opening folders.
export { HomePage as HomeRoute } from "../../features/home/home-page"
